// PathBase: path tests, copy, move and delete; the module itself.
//
// Namespace, in order: os, shutil, deque, _valkin_except, PathBase.
#include "bases/fsops.h"

#include "runtime/call.h"
#include "runtime/errors.h"
#include "runtime/imports.h"
#include "runtime/klass.h"

#include <sys/stat.h>

#include <cstring>

namespace valkin::fsops {

// ---- native stand-ins ------------------------------------------------------

StatResult stat_kind(PyObject* path, unsigned long long* dev, unsigned long long* ino) {
    // `encoded` keeps the file-system-encoded bytes alive while `text` points into them. For an
    // ASCII str or a bytes path, `text` points into the object's own buffer and nothing is copied.
    Ref encoded;
    const char* text;
    Py_ssize_t size;
    if (PyUnicode_CheckExact(path)) {
        // ASCII str data is one byte per character and NUL-terminated, so it goes to stat without
        // being encoded.
        if (PyUnicode_IS_ASCII(path)) {
            text = static_cast<const char*>(PyUnicode_DATA(path));
            size = PyUnicode_GET_LENGTH(path);
        } else {
            // Any other str is encoded with the interpreter's file-system encoding and error
            // handler, as os.stat would encode it.
            encoded = steal(PyUnicode_EncodeFSDefault(path));
            if (!encoded) {
                // os.stat raises UnicodeEncodeError, a ValueError: the tests say False.
                if (!PyErr_ExceptionMatches(PyExc_ValueError)) return StatResult::Error;
                PyErr_Clear();
                return StatResult::Missing;
            }
            text = PyBytes_AS_STRING(encoded.get());
            size = PyBytes_GET_SIZE(encoded.get());
        }
    } else {
        // Only exact str or exact bytes reach this function, so anything that is not a str is read
        // as bytes.
        text = PyBytes_AS_STRING(path);
        size = PyBytes_GET_SIZE(path);
    }
    // strlen stops at the first NUL, so a shorter length means an embedded NUL. For example,
    // b"a\0b" has size 3 but strlen 1, and it is reported Missing, which makes the Python tests
    // answer False.
    if (std::strlen(text) != static_cast<size_t>(size)) return StatResult::Missing;  // embedded NUL: ValueError
    struct stat sb;
    int rc;
    // The GIL is released around the system call. `text` stays valid because `path` and `encoded`
    // are still referenced.
    Py_BEGIN_ALLOW_THREADS
    rc = ::stat(text, &sb);
    Py_END_ALLOW_THREADS
    if (rc != 0) return StatResult::Missing;
    // dev and ino are optional outputs, written only after a successful stat. Pass null to skip
    // them.
    if (dev) *dev = static_cast<unsigned long long>(sb.st_dev);
    if (ino) *ino = static_cast<unsigned long long>(sb.st_ino);
    // stat follows symlinks. Anything that is neither a regular file nor a directory, such as a
    // FIFO or device, is Special.
    if (S_ISREG(sb.st_mode)) return StatResult::File;
    if (S_ISDIR(sb.st_mode)) return StatResult::Dir;
    return StatResult::Special;
}

// Joins as posixpath.join does for two str. An absolute b discards a, an empty a yields b, and '/'
// is added only when a does not already end in one. For example, "d"+"x" and "d/"+"x" both give
// "d/x", while "d"+"/x" gives "/x".
Ref join_str(PyObject* a, PyObject* b) {
    Py_ssize_t na = PyUnicode_GET_LENGTH(a);
    Py_ssize_t nb = PyUnicode_GET_LENGTH(b);
    if (nb > 0 && PyUnicode_READ_CHAR(b, 0) == '/') return borrow(b);
    if (na == 0) return borrow(b);
    bool sep = PyUnicode_READ_CHAR(a, na - 1) != '/';
    // The larger maximum character of the two inputs makes PyUnicode_New pick a kind wide enough
    // for both. A '/' fits any kind.
    Py_UCS4 maxchar = PyUnicode_MAX_CHAR_VALUE(a);
    Py_UCS4 maxb = PyUnicode_MAX_CHAR_VALUE(b);
    if (maxb > maxchar) maxchar = maxb;
    // The length counts one extra slot for the separator; for example, "ab" and "c" give the 3+1 =
    // 4 characters of "ab/c".
    Ref out = steal(PyUnicode_New(na + nb + (sep ? 1 : 0), maxchar));
    if (!out) return {};
    if (PyUnicode_CopyCharacters(out.get(), 0, a, 0, na) < 0) return {};
    if (sep && PyUnicode_WriteChar(out.get(), na, '/') < 0) return {};
    if (PyUnicode_CopyCharacters(out.get(), na + (sep ? 1 : 0), b, 0, nb) < 0) return {};
    return out;
}

namespace {

constexpr const char* kClassDoc = "\n    路径操作工具类，提供了一系列用于处理文件和目录的静态方法。\n    ";

// The three path tests default except_result to False, while the other operations use
// except_result_param.
constexpr Param kTestFallback{"except_result", false_default};

// ---- _path_normal ----------------------------------------------------------

constexpr const char* kNormalText = "期望规范化 obj 路径";
constexpr const char* kNormalDoc =
    "PathBase._path_normal(cls, obj, except_result='valkin_except_result')\n"
    "规范化给定路径字符串，并处理可能的异常情况。\n"
    "\n"
    ":param obj: str, 需要规范化的路径字符串。\n"
    ":param except_result: 可选参数，指定在发生异常时返回的结果。默认为 None。\n"
    ":return: 规范化后的路径字符串。如果发生异常，则返回 `except_result` 指定的值。";


// True when os.path.normpath returns the text unchanged: non-empty, at most
// one leading separator, no empty, "." or ".." component, no trailing
// separator and no NUL. Anything else goes to normpath itself.
template <class Char>
bool already_normal(const Char* s, Py_ssize_t n) {
    if (n == 0) return false;
    // One leading '/' is skipped. A second one shows up below as an empty component, so "//a" is
    // left to normpath.
    Py_ssize_t start = s[0] == '/' ? 1 : 0;
    if (start == n) return false;  // "/" alone
    Py_ssize_t component = start;  // where the current component began
    // The loop runs one past the end and treats position n as '/', so the last component goes
    // through the same checks. For "a/b", component "a" is checked at i=1 and "b" at i=3.
    for (Py_ssize_t i = start; i <= n; ++i) {
        Char c = i < n ? s[i] : Char('/');
        // A NUL anywhere is left to normpath, so it behaves exactly as in Python.
        if (c == 0) return false;
        if (c != '/') continue;
        Py_ssize_t len = i - component;
        if (len == 0) return false;  // "//", or a trailing separator
        // Only components that are exactly "." or ".." are rejected; names such as ".x" or "..."
        // pass.
        if (s[component] == '.' && (len == 1 || (len == 2 && s[component + 1] == '.'))) return false;
        component = i + 1;
    }
    return true;
}

bool already_normal(PyObject* path) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(path);
    // Dispatching on the storage kind lets the template read code units in place, without
    // decoding. The default branch covers the 4-byte kind.
    switch (PyUnicode_KIND(path)) {
        case PyUnicode_1BYTE_KIND: return already_normal(PyUnicode_1BYTE_DATA(path), n);
        case PyUnicode_2BYTE_KIND: return already_normal(PyUnicode_2BYTE_DATA(path), n);
        default: return already_normal(PyUnicode_4BYTE_DATA(path), n);
    }
}

// A new str equal to `text`, as normpath hands back.
Ref copy_str(PyObject* text) {
    // The new string has the same maximum character and so the same kind, which makes a raw copy
    // of n*kind bytes correct. For example, 5 characters of kind 2 copy 10 bytes.
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    Ref out = steal(PyUnicode_New(n, PyUnicode_MAX_CHAR_VALUE(text)));
    if (!out) return {};
    std::memcpy(PyUnicode_DATA(out.get()), PyUnicode_DATA(text), static_cast<size_t>(n) * PyUnicode_KIND(text));
    return out;
}

// a[0] is cls and a[1] is obj. The native route needs an exact str or bytes, and needs
// os.path.normpath to still be the builtin recorded at import. In any other case, whatever
// os.path.normpath is now gets called, and its errors return as null.
Ref path_normal(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* obj = a[1];
    if ((PyUnicode_CheckExact(obj) || PyBytes_CheckExact(obj)) && st->normal_pins.holds()) {
        // Only a str can take the copy shortcut, because already_normal reads str data. Bytes and
        // str that need work go to normal_path.
        return PyUnicode_CheckExact(obj) && already_normal(obj) ? copy_str(obj) : normal_path(obj);
    }
    Ref normpath = st->path_attr(st->n_normpath.get());
    if (!normpath) return {};
    return call(normpath.get(), obj);
}

const Operation kPathNormal{kNormalText, {"_path_normal", "PathBase._path_normal", kNormalDoc},
                            {{"cls"}, kObj, except_result_param}, path_normal};

// ---- _path_exists, _path_file, _path_dir -----------------------------------

constexpr const char* kExistsText = "期望获取 obj 路径是否存在";
constexpr const char* kExistsDoc =
    "PathBase._path_exists(cls, obj, except_result=False)\n"
    "检查路径是否存在。\n"
    "\n"
    ":param obj: 要检查的路径。\n"
    ":param except_result: 异常时返回的结果。\n"
    ":return: 如果路径存在返回 True，否则返回 False。";

constexpr const char* kFileText = "期望获取 obj 路径是否为文件";
constexpr const char* kFileDoc =
    "PathBase._path_file(cls, obj, except_result=False)\n"
    "检查路径是否为文件。\n"
    "\n"
    ":param obj: 要检查的路径。\n"
    ":param except_result: 异常时返回的结果。\n"
    ":return: 如果路径是文件返回 True，否则返回 False。";

constexpr const char* kDirText = "期望获取 obj 路径是否为目录";
constexpr const char* kDirDoc =
    "PathBase._path_dir(cls, obj, except_result=False)\n"
    "检查路径是否为目录。\n"
    "\n"
    ":param obj: 要检查的路径。\n"
    ":param except_result: 异常时返回的结果。\n"
    ":return: 如果路径是目录返回 True，否则返回 False。";


enum class Test { Exists, File, Dir };

// os.path.<name>(obj). Natively for a str or bytes path while `os`,
// `os.path`, the test itself and what it calls (`os.stat`, `stat.S_ISREG`)
// are the objects found at import.
Ref path_test(Function* self, PyObject* obj, Test which) {
    State* st = state(self);
    PyObject* name;
    const Pins* pins;
    // Each test has its own name and pin group, so replacing one test, say os.path.isdir, turns
    // off only that test's native route.
    switch (which) {
        case Test::Exists: name = st->n_exists.get(), pins = &st->exists_pins; break;
        case Test::File: name = st->n_isfile.get(), pins = &st->file_pins; break;
        default: name = st->n_isdir.get(), pins = &st->dir_pins; break;
    }
    if ((PyUnicode_CheckExact(obj) || PyBytes_CheckExact(obj)) && pins->holds()) {
        // Error returns null with the Python error already set. Missing answers False for all
        // three tests.
        switch (stat_kind(obj)) {
            case StatResult::Error: return {};
            case StatResult::Missing: return boolean(false);
            // File answers exists and isfile, Dir answers exists and isdir, and Special answers
            // only exists. For example, a directory asked with Test::File gives False.
            case StatResult::File: return boolean(which != Test::Dir);
            case StatResult::Dir: return boolean(which != Test::File);
            case StatResult::Special: return boolean(which == Test::Exists);
        }
    }
    // This is the fallback when pins fail or obj is another type: os.path.<name> is looked up now
    // and called.
    Ref test = st->path_attr(name);
    if (!test) return {};
    return call(test.get(), obj);
}

// a[0] (cls) is not used by the tests themselves.
Ref path_exists(Function* self, PyObject* const* a) { return path_test(self, a[1], Test::Exists); }
Ref path_file(Function* self, PyObject* const* a) { return path_test(self, a[1], Test::File); }
Ref path_dir(Function* self, PyObject* const* a) { return path_test(self, a[1], Test::Dir); }

const Operation kPathExists{kExistsText, {"_path_exists", "PathBase._path_exists", kExistsDoc},
                            {{"cls"}, kObj, kTestFallback}, path_exists};
const Operation kPathFile{kFileText, {"_path_file", "PathBase._path_file", kFileDoc}, {{"cls"}, kObj, kTestFallback},
                          path_file};
const Operation kPathDir{kDirText, {"_path_dir", "PathBase._path_dir", kDirDoc}, {{"cls"}, kObj, kTestFallback},
                         path_dir};

// ---- _path_delete, _path_copy, _path_move ----------------------------------

constexpr const char* kDeleteText = "期望删除 obj 路径的文件或目录";
constexpr const char* kDeleteDoc =
    "PathBase._path_delete(cls, obj, except_result='valkin_except_result')\n"
    "删除指定路径的文件或目录。\n"
    "\n"
    ":param obj: 要删除的路径。\n"
    ":param except_result: 异常时返回的结果。\n"
    ":return: 如果删除成功返回 True，否则返回 False。";

constexpr const char* kCopyText = "期望复制 src_obj 文件或目录到 tar_obj 目标路径";
constexpr const char* kCopyDoc =
    "PathBase._path_copy(cls, src_obj, tar_obj, except_result='valkin_except_result')\n"
    "复制文件或目录到目标路径。\n"
    "\n"
    ":param src_obj: 源路径。\n"
    ":param tar_obj: 目标路径。\n"
    ":param except_result: 异常时返回的结果。\n"
    ":return: 如果复制成功返回 True，否则返回 False。";

constexpr const char* kMoveText = "期望移动 src_obj 文件或目录到 tar_obj 目标路径";
constexpr const char* kMoveDoc =
    "PathBase._path_move(cls, src_obj, tar_obj, except_result='valkin_except_result')\n"
    "移动文件或目录到目标路径。\n"
    "\n"
    ":param src_obj: 源路径。\n"
    ":param tar_obj: 目标路径。\n"
    ":param except_result: 异常时返回的结果。\n"
    ":return: 如果移动成功返回 True，否则返回 False。";


// `if cls.<test>(obj):` — the sibling answers as under its own guard (None
// for an Exception).
int sibling(const OwnMethod& test, PyObject* cls, PyObject* obj) {
    // The test is called through cls. Failure gives -1 with the error set; otherwise the answer's
    // truth is returned, so a None answer counts as False.
    Ref answer = test(cls, obj);
    if (!answer) return -1;
    return PyObject_IsTrue(answer.get());
}

// `<module global>.<attr>(args...)`, both looked up now.
template <class... A>
Ref call_global_attr(Function* self, PyObject* global_name, PyObject* attr, A... args) {
    // The global and its attribute are fetched at each call, so rebinding os or shutil in the
    // module, or their attributes, takes effect.
    Ref fn = state(self)->global_attr(global_name, attr);
    if (!fn) return {};
    return call(fn.get(), args...);
}

// Tries isfile, then isdir, both through cls so overriding methods are used. A file goes to
// os.remove and a directory to shutil.rmtree. A path that is neither is left alone. Errors from
// remove or rmtree return null.
Ref path_delete(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* cls = a[0];
    PyObject* obj = a[1];
    int is_file = sibling(st->own_file, cls, obj);
    if (is_file < 0) return {};
    if (is_file) {
        if (!call_global_attr(self, st->n_os.get(), st->n_remove.get(), obj)) return {};
    } else {
        int is_dir = sibling(st->own_dir, cls, obj);
        if (is_dir < 0) return {};
        if (is_dir && !call_global_attr(self, st->n_shutil.get(), st->n_rmtree.get(), obj)) return {};
    }
    // Success is judged by re-testing existence. For example, a path that was already missing
    // skips both deletes and still returns True.
    int exists = sibling(st->own_exists, cls, obj);
    if (exists < 0) return {};
    return boolean(!exists);
}

const Operation kPathDelete{kDeleteText, {"_path_delete", "PathBase._path_delete", kDeleteDoc},
                            {{"cls"}, kObj, except_result_param}, path_delete};

// Refuses an existing target: FileExistsError("目标路径 {tar_obj} 已存在").
bool refuse_existing(State* st, PyObject* cls, PyObject* tar_obj) {
    // Returns true when tar_obj does not exist. Otherwise it sets FileExistsError from
    // m_exists_head, tar_obj and m_exists_tail and returns false. A failing exists test also
    // returns false, with its error set.
    int exists = sibling(st->own_exists, cls, tar_obj);
    if (exists < 0) return false;
    if (!exists) return true;
    raise_formatted(PyExc_FileExistsError, st->m_exists_head.get(), tar_obj, st->m_exists_tail.get());
    return false;
}

Ref target_exists(State* st, PyObject* cls, PyObject* tar_obj) {
    // The result of copy and move is whether the target exists afterwards.
    int exists = sibling(st->own_exists, cls, tar_obj);
    if (exists < 0) return {};
    return boolean(exists);
}

// The target is checked before anything is copied. A file then goes to shutil.copy and a directory
// to shutil.copytree. A source that is neither copies nothing and yields False, since the target
// still does not exist.
Ref path_copy(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* cls = a[0];
    PyObject* src = a[1];
    PyObject* tar = a[2];
    if (!refuse_existing(st, cls, tar)) return {};
    int is_file = sibling(st->own_file, cls, src);
    if (is_file < 0) return {};
    if (is_file) {
        if (!call_global_attr(self, st->n_shutil.get(), st->n_copy.get(), src, tar)) return {};
    } else {
        int is_dir = sibling(st->own_dir, cls, src);
        if (is_dir < 0) return {};
        if (is_dir && !call_global_attr(self, st->n_shutil.get(), st->n_copytree.get(), src, tar)) return {};
    }
    return target_exists(st, cls, tar);
}

const Operation kPathCopy{kCopyText, {"_path_copy", "PathBase._path_copy", kCopyDoc},
                          {{"cls"}, {"src_obj"}, {"tar_obj"}, except_result_param}, path_copy};

Ref path_move(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* cls = a[0];
    PyObject* src = a[1];
    PyObject* tar = a[2];
    if (!refuse_existing(st, cls, tar)) return {};
    // `movable` holds the truth of isfile, or of isdir when isfile said False. One shutil.move
    // handles both kinds.
    int movable = sibling(st->own_file, cls, src);
    if (movable < 0) return {};
    if (!movable) movable = sibling(st->own_dir, cls, src);
    if (movable < 0) return {};
    if (movable && !call_global_attr(self, st->n_shutil.get(), st->n_move.get(), src, tar)) return {};
    return target_exists(st, cls, tar);
}

const Operation kPathMove{kMoveText, {"_path_move", "PathBase._path_move", kMoveDoc},
                          {{"cls"}, {"src_obj"}, {"tar_obj"}, except_result_param}, path_move};

// ---- module ----------------------------------------------------------------

// A function of the interpreter's own (a builtin of C), such as os.stat.
bool native_function(PyObject* obj) { return obj != nullptr && PyCFunction_Check(obj); }

// `os.path.<name>` of the path tests, and what its body calls: `os.stat` and
// `stat.<mode test>` from its own globals, the exceptions it catches.
void pin_path_test(PinBuilder& pin, PyObject* path, const char* name, const char* mode_test) {
    // Records os.path.<name>, then requires four things of that function's own globals: `os.stat`
    // and, when given, `stat.<mode_test>` must be C builtins, and OSError and ValueError must be
    // the builtin exceptions. That is exactly the body stat_kind reproduces. exists passes no mode
    // test.
    PyObject* test = pin.attr(path, name);
    pin.require(native_function(pin.attr(pin.global_of(test, "os"), "stat")));
    if (mode_test) pin.require(native_function(pin.attr(pin.global_of(test, "stat"), mode_test)));
    pin.require(pin.global_of(test, "OSError") == PyExc_OSError);
    pin.require(pin.global_of(test, "ValueError") == PyExc_ValueError);
}

// Each group is collected by a PinBuilder and closed by finish. The first finish that fails makes
// module set-up fail.
bool pin_names(State* st) {
    {
        PinBuilder pin(st->env, st->normal_pins);
        pin.require(native_function(pin.attr(pin.attr(pin.global("os"), "path"), "normpath")));
        if (!pin.finish()) return false;
    }
    // One table drives the three path tests, so each gets its own group. isfile and isdir also pin
    // their stat mode test.
    struct {
        Pins& pins;
        const char* name;
        const char* mode_test;
    } tests[] = {{st->exists_pins, "exists", nullptr}, {st->file_pins, "isfile", "S_ISREG"},
                 {st->dir_pins, "isdir", "S_ISDIR"}};
    for (auto& t : tests) {
        PinBuilder pin(st->env, t.pins);
        pin_path_test(pin, pin.attr(pin.global("os"), "path"), t.name, t.mode_test);
        if (!pin.finish()) return false;
    }
    {
        // os.walk and os.path.join are only recorded, while scandir and fspath must also be C
        // builtins.
        PinBuilder pin(st->env, st->walk_pins);
        PyObject* os = pin.global("os");
        pin.attr(os, "walk");
        pin.require(native_function(pin.attr(os, "scandir")) && native_function(pin.attr(os, "fspath")));
        pin.attr(pin.attr(os, "path"), "join");
        if (!pin.finish()) return false;
    }
    {
        PinBuilder pin(st->env, st->tree_pins);
        PyObject* os = pin.global("os");
        pin.require(native_function(pin.attr(os, "listdir")) && native_function(pin.attr(os, "stat")) &&
                    native_function(pin.attr(os, "fspath")));
        PyObject* path = pin.attr(os, "path");
        pin.attr(path, "join");
        pin_path_test(pin, path, "isfile", "S_ISREG");
        pin_path_test(pin, path, "isdir", "S_ISDIR");
        // The deque global must still be the collections.deque imported in fsops_exec.
        pin.require(pin.global("deque") == st->deque.get());
        if (!pin.finish()) return false;
    }
    PinBuilder pin(st->env, st->open_pins);
    // The module's open must be the builtin open imported from builtins, and a C function.
    pin.require(pin.global("open") == st->open.get() && native_function(st->open.get()));
    return pin.finish();
}

int fsops_exec(PyObject* m) {
    State* st = state(m);
    // Order matters: state, environment and names come first. os, shutil, deque and _valkin_except
    // are bound into the module before pin_names looks them up as globals.
    if (!st || !st->env.init(m) || !st->init_names() || !st->with_names.init()) return -1;

    Ref os = import_module("os");
    if (!bind(m, "os", os)) return -1;
    Ref shutil = import_module("shutil");
    if (!bind(m, "shutil", shutil)) return -1;
    st->deque = import_from("collections", "deque");
    if (!bind(m, "deque", st->deque)) return -1;
    // _valkin_except comes from the guardrail module, relative to this package, and is passed to
    // guarded_by below.
    Ref guard = import_relative(m, "guardrail", "_valkin_except");
    if (!bind(m, "_valkin_except", guard)) return -1;
    st->open = import_from("builtins", "open");
    if (!st->open || !pin_names(st)) return -1;
    Ref getencoding = import_from("sys", "getfilesystemencoding");
    // A missing getfilesystemencoding and a failing call both leave encoding null and fail set-up.
    Ref encoding = getencoding ? call(getencoding.get()) : Ref();
    if (!encoding) return -1;
    // True only for a str equal to "utf-8"; for example, "ascii" leaves fs_utf8 false.
    st->fs_utf8 = PyUnicode_Check(encoding.get()) && PyUnicode_CompareWithASCIIString(encoding.get(), "utf-8") == 0;
    st->line_reader_type = make_line_reader_type(m);
    if (!st->line_reader_type) return -1;

    ClassBuilder cls(m, "PathBase", kClassDoc);
    // Adding the three path tests fills own_exists, own_file and own_dir, which delete, copy and
    // move then call through cls.
    cls.guarded_by(guard.get())
        .add(kPathNormal)
        .add(kPathExists, &st->own_exists)
        .add(kPathFile, &st->own_file)
        .add(kPathDir, &st->own_dir)
        .add(kPathDelete)
        .add(kPathCopy)
        .add(kPathMove)
        .add(kPathRead)
        .add(kPathReadline)
        .add(kPathReadlines)
        .add(kPathWrite)
        .add(kPathWritelines)
        .add(kPathFileList)
        .add(kPathFileDict);
    // Returns 0 on success and -1 with an error set, as a module exec step must.
    return cls.bind_in_module() ? 0 : -1;
}

}  // namespace
}  // namespace valkin::fsops

using valkin::fsops::fsops_exec;
using valkin::fsops::State;
// Registers fsops with State as its per-module state and fsops_exec as its exec step.
VALKIN_MODULE(fsops, State, fsops_exec)
