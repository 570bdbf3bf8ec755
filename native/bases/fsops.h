// PathBase: shared declarations of the fsops translation units.
//
// fsops.cpp        module set-up, the path tests, copy, move and delete
// fsops_io.cpp     reading and writing files, the lazy line reader
// fsops_tree.cpp   file lists and directory trees
//
// Every operation looks `os`, `shutil`, `deque` and the builtins it uses up
// in the module namespace at each call. A native fast path is taken only
// while everything the Python version would reach (the module global, the
// attribute on `os`/`os.path`, and what that function itself calls, such as
// `os.stat`) is still the object captured at import; otherwise the object
// found is called.
#pragma once

#include "runtime/context.h"
#include "runtime/module.h"
#include "runtime/names.h"
#include "runtime/operation.h"
#include "runtime/pins.h"

namespace valkin::fsops {

// Module-level names, attribute and method names, keyword tuples, the line
// reader's own names and the pieces of the one message composed here.
#define FSOPS_NAMES(X)                                            \
    X(name, n_os, "os")                                           \
    X(name, n_shutil, "shutil")                                   \
    X(name, n_deque, "deque")                                     \
    X(name, n_open, "open")                                       \
    X(name, n_set, "set")                                         \
    X(name, n_path, "path")                                       \
    X(name, n_exists, "exists")                                   \
    X(name, n_isfile, "isfile")                                   \
    X(name, n_isdir, "isdir")                                     \
    X(name, n_normpath, "normpath")                               \
    X(name, n_abspath, "abspath")                                 \
    X(name, n_basename, "basename")                               \
    X(name, n_join, "join")                                       \
    X(name, n_stat, "stat")                                       \
    X(name, n_listdir, "listdir")                                 \
    X(name, n_walk, "walk")                                       \
    X(name, n_remove, "remove")                                   \
    X(name, n_rmtree, "rmtree")                                   \
    X(name, n_copy, "copy")                                       \
    X(name, n_copytree, "copytree")                               \
    X(name, n_move, "move")                                       \
    X(name, n_read, "read")                                       \
    X(name, n_readline, "readline")                               \
    X(name, n_readlines, "readlines")                             \
    X(name, n_write, "write")                                     \
    X(name, n_writelines, "writelines")                           \
    X(name, n_rstrip, "rstrip")                                   \
    X(name, n_pop, "pop")                                         \
    X(name, n_append, "append")                                   \
    X(name, n_st_dev, "st_dev")                                   \
    X(name, n_st_ino, "st_ino")                                   \
    X(keywords, kw_encoding, "encoding")                          \
    X(keywords, kw_encoding_closefd, "encoding", "closefd")       \
    X(keywords, kw_topdown, "topdown")                            \
    X(name, t_reader_name, "_path_readline")                      \
    X(name, t_reader_qualname, "PathBase._path_readline")         \
    X(text, m_exists_head, "目标路径 ")                           \
    X(text, m_exists_tail, " 已存在")

struct State {
    VALKIN_NAMES(FSOPS_NAMES)
    ModuleEnv env;
    // One group a fast path: what it stands in for must still be what the
    // module found at import (see fsops.cpp, pin_names).
    Pins normal_pins;                        // os.path.normpath
    Pins exists_pins, file_pins, dir_pins;   // os.path.exists / isfile / isdir, and the os.stat they make
    Pins walk_pins;                          // os.walk over os.scandir, os.path.join
    Pins tree_pins;                          // os.listdir, os.path.join / isfile / isdir, deque
    Pins open_pins;                          // the builtin open (the rehearsed write)

    ContextNames with_names;  // __enter__, __exit__
    // PathBase's own path tests, as the other operations call them through `cls`.
    OwnMethod own_exists, own_file, own_dir;

    // What the module imported: `collections.deque` and the builtin `open`.
    Ref deque, open;

    Ref line_reader_type;  // the generator type of _path_readline

    bool fs_utf8 = false;  // the interpreter's file-system encoding is UTF-8

    template <class F>
    void each(F&& f) {
        each_name(f);
        env.each(f);
        for (Pins* p : {&normal_pins, &exists_pins, &file_pins, &dir_pins, &walk_pins, &tree_pins, &open_pins}) {
            p->each(f);
        }
        with_names.each(f);
        for (OwnMethod* own : {&own_exists, &own_file, &own_dir}) own->each(f);
        f(deque), f(open), f(line_reader_type);
    }

    // `<global>.<attr>`, the module global looked up now.
    Ref global_attr(PyObject* global, PyObject* attr) const {
        Ref found = env.lookup(global);
        return found ? getattr(found.get(), attr) : Ref();
    }
    // `os.path.<attr>`, looked up now.
    Ref path_attr(PyObject* attr) const {
        Ref path = global_attr(n_os.get(), n_path.get());
        return path ? getattr(path.get(), attr) : Ref();
    }
};

inline State* state(PyObject* module) { return module_state<State>(module); }
inline State* state(Function* f) { return state(f->owner); }

inline constexpr Param kObj{"obj"};
inline constexpr Param kModeRead{"mode", str_default("r")};
inline constexpr Param kModeWrite{"mode", str_default("w")};
inline constexpr Param kEncoding{"encoding", none_default};

// ---- native stand-ins ------------------------------------------------------

enum class StatResult { Error, Missing, File, Dir, Special };

// `os.stat(path)` for an exact str or bytes path as `os.path.exists`/`isfile`/
// `isdir` see it: Missing for any OSError or ValueError, Error (with the
// Python error set) only when encoding the path fails otherwise (MemoryError).
StatResult stat_kind(PyObject* path, unsigned long long* dev = nullptr, unsigned long long* ino = nullptr);

// os.path.join(a, b) for two str (b never empty).
Ref join_str(PyObject* a, PyObject* b);

// posixpath.normpath(path) for an exact str or bytes path (fsops_normpath.cpp).
Ref normal_path(PyObject* path);

// ---- operations ------------------------------------------------------------

extern const Operation kPathRead, kPathReadline, kPathReadlines, kPathWrite, kPathWritelines;  // fsops_io.cpp
extern const Operation kPathFileList, kPathFileDict;                                          // fsops_tree.cpp

// Creates the generator type of _path_readline for `module`.
Ref make_line_reader_type(PyObject* module);

}  // namespace valkin::fsops
