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

#include "runtime/call.h"
#include "runtime/class_call.h"
#include "runtime/errors.h"
#include "runtime/isinstance.h"
#include "runtime/signals.h"
#include "runtime/context.h"
#include "runtime/function.h"
#include "runtime/imports.h"
#include "runtime/module.h"
#include "runtime/pins.h"
#include "runtime/ref.h"
#include "runtime/text.h"

namespace valkin::fsops {

struct State {
    ModuleEnv env;
    // One group a fast path: what it stands in for must still be what the
    // module found at import (see fsops.cpp, pin_names).
    Pins normal_pins;                        // os.path.normpath
    Pins exists_pins, file_pins, dir_pins;   // os.path.exists / isfile / isdir, and the os.stat they make
    Pins walk_pins;                          // os.walk over os.scandir, os.path.join
    Pins tree_pins;                          // os.listdir, os.path.join / isfile / isdir, deque
    Pins open_pins;                          // the builtin open (the rehearsed write)

    // Module-level names and attribute names, interned.
    Ref n_os, n_shutil, n_deque, n_open, n_set;
    Ref n_path, n_exists, n_isfile, n_isdir, n_normpath, n_abspath, n_basename, n_join;
    Ref n_stat, n_listdir, n_walk, n_remove;
    Ref n_rmtree, n_copy, n_copytree, n_move;
    Ref n_path_exists, n_path_file, n_path_dir;  // the sibling operations
    Ref n_read, n_readline, n_readlines, n_write, n_writelines, n_rstrip;
    Ref n_pop, n_append, n_st_dev, n_st_ino;
    ContextNames with_names;  // __enter__, __exit__
    Ref kw_encoding;          // ("encoding",)
    Ref kw_encoding_closefd;  // ("encoding", "closefd")
    Ref kw_topdown;           // ("topdown",)
    Ref gen_name, gen_qualname;
    Ref m_exists_head, m_exists_tail;  // "目标路径 " and " 已存在"

    // What the module imported: `collections.deque` and the builtin `open`.
    Ref deque, open;

    Ref line_reader_type;  // the generator type of _path_readline

    bool fs_utf8 = false;  // the interpreter's file-system encoding is UTF-8

    template <class F>
    void each(F&& f) {
        env.each(f);
        for (Pins* p : {&normal_pins, &exists_pins, &file_pins, &dir_pins, &walk_pins, &tree_pins, &open_pins}) {
            p->each(f);
        }
        f(n_os), f(n_shutil), f(n_deque), f(n_open), f(n_set);
        f(n_path), f(n_exists), f(n_isfile), f(n_isdir), f(n_normpath), f(n_abspath), f(n_basename), f(n_join);
        f(n_stat), f(n_listdir), f(n_walk), f(n_remove);
        f(n_rmtree), f(n_copy), f(n_copytree), f(n_move);
        f(n_path_exists), f(n_path_file), f(n_path_dir);
        f(n_read), f(n_readline), f(n_readlines), f(n_write), f(n_writelines), f(n_rstrip);
        f(n_pop), f(n_append), f(n_st_dev), f(n_st_ino);
        with_names.each(f);
        f(kw_encoding), f(kw_encoding_closefd), f(kw_topdown), f(gen_name), f(gen_qualname);
        f(m_exists_head), f(m_exists_tail);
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

// One operation of PathBase, declared beside its body: the guard's
// expectation text, name and docstring, parameters. The module's exec puts
// them on the class in the order of `operations`.
struct Operation {
    const char* text;
    FunctionDecl decl;
    std::initializer_list<Param> params;
    BoundBody body;
};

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
