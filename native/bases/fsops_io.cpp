// PathBase: reading and writing files, and the lazy line reader.
#include "bases/fsops.h"

#include "runtime/call.h"
#include "runtime/gc.h"

#include <fcntl.h>
#include <unistd.h>

namespace valkin::fsops {
namespace {

// `open(obj, mode, encoding=encoding)`.
Ref open_file(State* st, PyObject* open_fn, PyObject* obj, PyObject* mode, PyObject* encoding) {
    // Passes `encoding` by keyword through the keyword-name tuple kept in the state, so `open_fn`
    // runs as open(obj, mode, encoding=encoding); an empty Ref means the call raised, with its
    // error left pending.
    return call_kw(open_fn, st->kw_encoding.get(), obj, mode, encoding);
}

// ---- _path_read, _path_readlines -------------------------------------------

// with open(obj, mode, encoding=encoding) as f: return f.<method>()
Ref read_with(Function* self, PyObject* const* a, PyObject* method) {
    State* st = state(self);
    // `open` is looked up through the environment on every call, so whatever the namespace holds
    // at that moment is used; a[1], a[2] and a[3] are obj, mode and encoding, following the
    // parameter lists below.
    Ref open_fn = st->env.lookup(st->n_open.get());
    if (!open_fn) return {};
    Ref file = open_file(st, open_fn.get(), a[1], a[2], a[3]);
    if (!file) return {};
    // with_block enters the file and calls `method` (read or readlines) on what __enter__
    // returned, then exits; the method's result is the operation's result.
    return with_block(st->with_names, file.get(), [&](PyObject* f) { return call_method(f, method); });
}

// ---- _path_write, _path_writelines -----------------------------------------

// Closes a descriptor of our own on every path out.
class Descriptor {
public:
    // Takes ownership of `fd`; a negative value means there is nothing to close.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copies are deleted so that the descriptor is closed exactly once, by the one owner.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// `with f: f.<method>(payload)` with the result dropped.
Ref write_into(State* st, PyObject* file, PyObject* method, PyObject* payload) {
    // The value of write or writelines is dropped: with_block gets None on success and an empty
    // Ref, with the error set, on failure.
    return with_block(st->with_names, file, [&](PyObject* f) {
        Ref written = call_method(f, method, payload);
        return written ? none() : Ref();
    });
}

// Runs the write on a file object that `open` makes, with the caller's mode
// and encoding, over the null device: every check of the mode, the encoding
// and the content happens as it would on the real file, and nothing on disk
// is touched when one fails. False with the error set on a failure.
bool rehearse(State* st, PyObject* open_fn, PyObject* mode, PyObject* encoding, PyObject* method,
              PyObject* payload) {
    int fd;
    // The GIL is released around the system call so that other threads can run while it may block.
    Py_BEGIN_ALLOW_THREADS
    fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    Py_END_ALLOW_THREADS
    if (fd < 0) return true;  // no null device: the write goes ahead unrehearsed
    Descriptor null_device(fd);
    // The descriptor number is what `open` receives as its file argument, in place of a path.
    Ref number = steal(PyLong_FromLong(null_device.get()));
    if (!number) return false;
    // The last value is closefd=False, so closing the file object at the end of the with-block
    // leaves the descriptor to `null_device`. Example: a str payload with mode 'wb' raises
    // TypeError here, before the real `open` can truncate the target.
    Ref file = call_kw(open_fn, st->kw_encoding_closefd.get(), number.get(), mode, encoding, Py_False);
    if (!file) return false;
    // A non-empty Ref converts to true: the rehearsed write and its __exit__ both succeeded.
    return static_cast<bool>(write_into(st, file.get(), method, payload));
}

Ref write_with(Function* self, PyObject* const* a, bool many) {
    State* st = state(self);
    PyObject* obj = a[1];
    PyObject* mode = a[3];
    PyObject* encoding = a[4];
    // a[1] is obj, a[2] the content or lines, a[3] the mode and a[4] the encoding; `many` picks
    // writelines over write.
    PyObject* method = many ? st->n_writelines.get() : st->n_write.get();
    // The lines are gathered first: an iterable that fails half-way fails
    // before the file is opened.
    Ref payload = many ? steal(PySequence_List(a[2])) : borrow(a[2]);
    // An empty Ref here means PySequence_List raised, or that a[2] was no iterable.
    if (!payload) return {};
    // The rehearsal may run Python code (a codec, say): `open` is looked up
    // once it is over, where the Python version looks it up.
    if (st->open_pins.holds() && !rehearse(st, st->open.get(), mode, encoding, method, payload.get())) return {};
    Ref open_fn = st->env.lookup(st->n_open.get());
    if (!open_fn) return {};
    // This is the first call that touches the target; with mode 'w' the file is truncated here.
    Ref file = open_file(st, open_fn.get(), obj, mode, encoding);
    if (!file) return {};
    if (!write_into(st, file.get(), method, payload.get())) return {};
    return none();
}

// ---- _path_readline: the generator -----------------------------------------

enum Stage { Created, Suspended, Finished };

// A native generator whose body is: open and enter the file, then yield readline().rstrip() until
// readline gives an empty line, then exit. `stage` only moves forward; `file` and `exit` are
// non-null only while Suspended.
struct LineReader {
    PyObject_HEAD
    PyObject* owner;     // the module
    // obj, mode and encoding are the captured arguments, used only when the first step opens the
    // file.
    PyObject* obj;
    PyObject* mode;
    PyObject* encoding;
    PyObject* name;
    PyObject* qualname;
    PyObject* file;      // what __enter__ returned, while suspended
    PyObject* exit;      // the bound __exit__, while suspended
    int stage;
    // Nonzero while a step is in progress; claim sets it and every caller resets it once the step
    // ends.
    int running;
};

LineReader* as_reader(PyObject* o) { return reinterpret_cast<LineReader*>(o); }

// Hands the entered context over to the caller.
Entered take_context(LineReader* g) {
    // Moves the file and the bound __exit__ out to the caller, so that __exit__ runs once and the
    // collector no longer sees them as the generator's.
    Entered ctx;
    ctx.value = steal(g->file);
    ctx.exit = steal(g->exit);
    g->file = nullptr;
    g->exit = nullptr;
    return ctx;
}

// The generator body ended with the pending exception. A StopIteration that
// escapes a generator body becomes RuntimeError, as the interpreter does.
Ref finish_raising(LineReader* g) {
    // Finished is set first, so any later step returns empty without an error.
    g->stage = Finished;
    if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
        Ref stop = steal(PyErr_GetRaisedException());
        PyErr_SetString(PyExc_RuntimeError, "generator raised StopIteration");
        Ref error = steal(PyErr_GetRaisedException());
        if (error) {
            // The StopIteration becomes both the __cause__ and the __context__ of the
            // RuntimeError; the cause needs its own new reference because the context takes the
            // released one.
            PyException_SetCause(error.get(), Py_NewRef(stop.get()));
            PyException_SetContext(error.get(), stop.release());
            PyErr_SetRaisedException(error.release());
        }
    }
    return {};
}

// The pending exception was raised inside the `with` block: __exit__ sees it.
// Empty without an error when __exit__ suppressed it (the body then returns).
Ref raise_inside(LineReader* g) {
    // The context is taken out before __exit__ runs, so a re-entrant call finds no file to use.
    Entered ctx = take_context(g);
    g->stage = Finished;
    // Otherwise the exception left pending by leave_raising goes through finish_raising.
    if (leave_raising(ctx) == 1) return {};
    return finish_raising(g);
}

// `line.rstrip()`: natively for an exact str or bytes (the same whitespace
// test the methods use), otherwise through the method.
Ref rstrip(State* st, PyObject* line) {
    // Only an exact str is handled here; a subclass goes through its own rstrip method at the end.
    if (PyUnicode_CheckExact(line)) {
        Py_ssize_t end = PyUnicode_GET_LENGTH(line);
        int kind = PyUnicode_KIND(line);
        const void* data = PyUnicode_DATA(line);
        while (end > 0 && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, end - 1))) --end;
        return steal(PyUnicode_Substring(line, 0, end));
    }
    if (PyBytes_CheckExact(line)) {
        const char* data = PyBytes_AS_STRING(line);
        Py_ssize_t size = PyBytes_GET_SIZE(line);
        Py_ssize_t end = size;
        while (end > 0 && Py_ISSPACE(static_cast<unsigned char>(data[end - 1]))) --end;
        // Nothing to strip: the same bytes object is returned.
        if (end == size) return borrow(line);
        return steal(PyBytes_FromStringAndSize(data, end));
    }
    return call_method(line, st->n_rstrip.get());
}

// One step of the body: the next stripped line, or empty (with an error, or
// without one when the body returned).
Ref advance(LineReader* g) {
    State* st = state(g->owner);
    // A finished generator returns empty with no error, which callers read as the end of
    // iteration.
    if (g->stage == Finished) return {};
    // The first step opens and enters the file; a failure there happens before any with-block
    // exists, so no __exit__ runs.
    if (g->stage == Created) {
        Ref open_fn = st->env.lookup(st->n_open.get());
        if (!open_fn) return finish_raising(g);
        Ref file = open_file(st, open_fn.get(), g->obj, g->mode, g->encoding);
        if (!file) return finish_raising(g);
        Entered ctx;
        if (!enter(st->with_names, file.get(), &ctx)) return finish_raising(g);
        // The entered value and the bound __exit__ stay owned by the generator between steps.
        g->file = ctx.value.release();
        g->exit = ctx.exit.release();
        g->stage = Suspended;
    }
    Ref file = borrow(g->file);
    Ref line = call_method(file.get(), st->n_readline.get());
    if (!line) return raise_inside(g);
    // Only an empty line is false, and it marks the end of the file; a blank line "\n" is true and
    // yields "".
    int more = PyObject_IsTrue(line.get());
    if (more < 0) return raise_inside(g);
    if (!more) {
        // Normal end: __exit__ runs with no exception, and an error from it is raised as the
        // body's error.
        Entered ctx = take_context(g);
        g->stage = Finished;
        if (!leave(ctx)) return finish_raising(g);
        return {};
    }
    Ref stripped = rstrip(st, line.get());
    if (!stripped) return raise_inside(g);
    return stripped;
}

// Refuses re-entry, for example when readline calls back into this generator.
bool claim(LineReader* g) {
    if (g->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return false;
    }
    g->running = 1;
    return true;
}

// An empty Ref with no error set is the end of iteration under the tp_iternext protocol.
PyObject* reader_iternext(PyObject* self) {
    LineReader* g = as_reader(self);
    if (!claim(g)) return nullptr;
    Ref item = advance(g);
    g->running = 0;
    return item.release();
}

PyObject* reader_send(PyObject* self, PyObject* value) {
    LineReader* g = as_reader(self);
    // The value is otherwise ignored, since the body never uses what a yield returns; the check is
    // skipped while running so that claim reports the re-entry.
    if (g->stage == Created && value != Py_None && !g->running) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return nullptr;
    }
    if (!claim(g)) return nullptr;
    Ref item = advance(g);
    g->running = 0;
    // A method, unlike tp_iternext, has to raise StopIteration itself at the end.
    if (!item && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    return item.release();
}

// throw(value) or the deprecated throw(type[, value[, traceback]]).
PyObject* reader_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    LineReader* g = as_reader(self);
    // The first message is replaced when there are too many arguments, so the error names the
    // right bound.
    if (nargs < 1 || nargs > 3) {
        PyErr_Format(PyExc_TypeError, "throw expected at least 1 argument, got %zd", nargs);
        if (nargs > 3) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "throw expected at most 3 arguments, got %zd", nargs);
        }
        return nullptr;
    }
    // A warning promoted to an error aborts the throw before the generator is touched.
    if (nargs > 1 && PyErr_WarnEx(PyExc_DeprecationWarning,
                                  "the (type, exc, tb) signature of throw() is deprecated, "
                                  "use the single-arg signature instead.",
                                  1) < 0) {
        return nullptr;
    }
    PyObject* typ = args[0];
    PyObject* val = nargs > 1 ? args[1] : Py_None;
    PyObject* tb = nargs > 2 ? args[2] : Py_None;
    if (tb != Py_None && !PyTraceBack_Check(tb)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return nullptr;
    }
    Ref error;
    if (PyExceptionClass_Check(typ)) {
        // An exception class is instantiated with `val` through PyErr_SetObject, then taken back
        // as an instance.
        PyErr_SetObject(typ, val);
        error = steal(PyErr_GetRaisedException());
        if (!error) return nullptr;
    } else if (PyExceptionInstance_Check(typ)) {
        if (val != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return nullptr;
        }
        error = borrow(typ);
    } else {
        PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(typ)->tp_name);
        return nullptr;
    }
    // An explicit traceback is attached to the instance before it is raised.
    if (tb != Py_None && PyException_SetTraceback(error.get(), tb) < 0) return nullptr;
    // The arguments are checked before claim, so a bad call leaves `running` unchanged.
    if (!claim(g)) return nullptr;
    PyErr_SetRaisedException(error.release());
    // Created or Finished: no with-block is open, so the exception propagates as it is and the
    // generator ends.
    if (g->stage != Suspended) {
        g->stage = Finished;
        g->running = 0;
        return nullptr;
    }
    raise_inside(g);  // always empty: the body cannot yield again
    g->running = 0;
    // When __exit__ suppressed the exception, the body returns, and throw reports that as
    // StopIteration.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    return nullptr;
}

// close(): GeneratorExit at the pending yield; None once the body is gone.
PyObject* reader_close(PyObject* self, PyObject*) {
    LineReader* g = as_reader(self);
    // Created or Finished: nothing to unwind, so the generator is only marked Finished.
    if (g->stage != Suspended) {
        if (g->running) {
            PyErr_SetString(PyExc_ValueError, "generator already executing");
            return nullptr;
        }
        g->stage = Finished;
        Py_RETURN_NONE;
    }
    if (!claim(g)) return nullptr;
    // GeneratorExit is raised inside the with-block, where __exit__ sees it.
    PyErr_SetNone(PyExc_GeneratorExit);
    raise_inside(g);
    g->running = 0;
    // GeneratorExit coming back out, or no error when __exit__ suppressed it, gives None; any
    // other error propagates.
    if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_GeneratorExit)) return nullptr;
        PyErr_Clear();
    }
    Py_RETURN_NONE;
}

void reader_finalize(PyObject* self) {
    LineReader* g = as_reader(self);
    // Only a generator suspended inside its with-block has a file to close, and a running one is
    // left alone.
    if (g->stage != Suspended || g->running) return;
    // The exception pending at finalization is saved and put back, so closing cannot replace it.
    Ref pending = steal(PyErr_GetRaisedException());
    Ref done = steal(reader_close(self, nullptr));
    // A failing close has no caller to raise to, so it is reported as unraisable.
    if (!done) PyErr_WriteUnraisable(self);
    PyErr_SetRaisedException(pending.release());
}

// Every object the generator owns, for the garbage collector.
using ReaderFields = Traced<LineReader, &LineReader::owner, &LineReader::obj, &LineReader::mode, &LineReader::encoding,
                            &LineReader::name, &LineReader::qualname, &LineReader::file, &LineReader::exit>;

// As the interpreter's own generators: weak references go first, and the
// finalizer runs while the object is tracked, so that one it resurrects
// (an unraisable hook that keeps it, say) is still seen by the collector.
void reader_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    PyObject_ClearWeakRefs(self);
    PyObject_GC_Track(self);
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected, and tracked
    PyObject_GC_UnTrack(self);
    // Releases every field listed in ReaderFields.
    ReaderFields::clear(self);
    tp->tp_free(self);
    // An instance of a heap type holds a reference to its type, dropped after the memory is freed.
    Py_DECREF(tp);
}

PyObject* reader_repr(PyObject* self) {
    // %S formats the str() of the qualname.
    return PyUnicode_FromFormat("<generator object %S at %p>", as_reader(self)->qualname, self);
}

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_reader(self)->name); }
PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(as_reader(self)->qualname); }

int set_text(PyObject** slot, PyObject* value, const char* what) {
    // A null value means deletion, which is refused with the same TypeError as a non-str value.
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    // The new name is stored before the old one is released.
    Py_XSETREF(*slot, Py_NewRef(value));
    return 0;
}

int set_name(PyObject* self, PyObject* value, void*) { return set_text(&as_reader(self)->name, value, "__name__"); }
int set_qualname(PyObject* self, PyObject* value, void*) {
    return set_text(&as_reader(self)->qualname, value, "__qualname__");
}

PyObject* get_running(PyObject* self, void*) { return PyBool_FromLong(as_reader(self)->running); }
PyObject* get_suspended(PyObject* self, void*) {
    // True only between steps after the first, while the file is open and no step runs.
    LineReader* g = as_reader(self);
    return PyBool_FromLong(g->stage == Suspended && !g->running);
}

PyMethodDef reader_methods[] = {
    {"send", reinterpret_cast<PyCFunction>(reader_send), METH_O,
     PyDoc_STR("send(arg) -> send 'arg' into generator,\nreturn next yielded value or raise StopIteration.")},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(reader_throw)), METH_FASTCALL,
     PyDoc_STR("throw(value)\nthrow(type[,value[,tb]])\n\nRaise exception in generator, return next yielded value "
               "or raise\nStopIteration.")},
    {"close", reader_close, METH_NOARGS, PyDoc_STR("close() -> raise GeneratorExit inside generator.")},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef reader_getset[] = {
    {"__name__", get_name, set_name, PyDoc_STR("name of the generator"), nullptr},
    {"__qualname__", get_qualname, set_qualname, PyDoc_STR("qualified name of the generator"), nullptr},
    {"gi_running", get_running, nullptr, nullptr, nullptr},
    {"gi_suspended", get_suspended, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// tp_iter returns the object itself, so the generator is its own iterator.
PyType_Slot reader_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(reader_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(ReaderFields::traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(ReaderFields::clear)},
    {Py_tp_finalize, reinterpret_cast<void*>(reader_finalize)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(reader_iternext)},
    {Py_tp_repr, reinterpret_cast<void*>(reader_repr)},
    {Py_tp_methods, reader_methods},
    {Py_tp_getset, reader_getset},
    {0, nullptr},
};

// Instances come only from path_readline, since instantiation is disallowed; HAVE_GC pairs with
// the traverse and clear slots, and MANAGED_WEAKREF supplies the weak references that dealloc
// clears.
PyType_Spec reader_spec = {
    "valkin.bases.fsops.line_reader",
    sizeof(LineReader),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_MANAGED_WEAKREF,
    reader_slots,
};

}  // namespace

// Creates the type bound to `module`; empty with the error set when creation fails.
Ref make_line_reader_type(PyObject* module) {
    return steal(PyType_FromModuleAndSpec(module, &reader_spec, nullptr));
}

// ---- operations ------------------------------------------------------------

constexpr const char* kReadText = "期望获取 obj 文件内容";
constexpr const char* kReadDoc =
    "PathBase._path_read(cls, obj, mode='r', encoding=None, except_result='valkin_except_result')\n"
    "读取文件内容。\n"
    "\n"
    ":param obj: 文件路径。\n"
    ":param mode: 文件打开模式，默认为 'r'。\n"
    ":param encoding: 文件编码，默认为 None。\n"
    ":param except_result: 异常时返回的结果。\n"
    ":return: 文件内容。";

// Reads the whole file with `read`, inside the with-block that read_with builds.
Ref path_read(Function* self, PyObject* const* a) { return read_with(self, a, state(self)->n_read.get()); }

// The parameter list fixes the order of a[]: cls, obj, mode, encoding, except_result.
const Operation kPathRead{kReadText, {"_path_read", "PathBase._path_read", kReadDoc},
                          {{"cls"}, kObj, kModeRead, kEncoding, except_result_param}, path_read};

constexpr const char* kReadlinesText = "期望读取 obj 文件所有行";
constexpr const char* kReadlinesDoc =
    "PathBase._path_readlines(cls, obj, mode='r', encoding=None, except_result='valkin_except_result')\n"
    "读取文件所有行。\n"
    "\n"
    ":param obj: 文件路径。\n"
    ":param mode: 文件打开模式，默认为 'r'。\n"
    ":param encoding: 文件编码，默认为 None。\n"
    ":param except_result: 异常时返回的结果。\n"
    ":return: 文件所有行的列表。";

Ref path_readlines(Function* self, PyObject* const* a) {
    return read_with(self, a, state(self)->n_readlines.get());
}

const Operation kPathReadlines{kReadlinesText, {"_path_readlines", "PathBase._path_readlines", kReadlinesDoc},
                               {{"cls"}, kObj, kModeRead, kEncoding, except_result_param}, path_readlines};

constexpr const char* kReadlineText = "期望逐行读取 obj 文件内容";
constexpr const char* kReadlineDoc =
    "PathBase._path_readline(cls, obj, mode='r', encoding=None, except_result='valkin_except_result')\n"
    "逐行读取文件内容。\n"
    "\n"
    ":param obj: 文件路径。\n"
    ":param mode: 文件打开模式，默认为 'r'。\n"
    ":param encoding: 文件编码，默认为 None。\n"
    ":param except_result: 异常时返回的结果。\n"
    ":return: 生成器，逐行返回文件内容。";

// The call only captures its arguments; the file opens on the first request.
Ref path_readline(Function* self, PyObject* const* a) {
    State* st = state(self);
    auto* tp = reinterpret_cast<PyTypeObject*>(st->line_reader_type.get());
    // tp_alloc zeroes the object, so `file` and `exit` start null, as only a Suspended generator
    // may hold them.
    Ref made = steal(tp->tp_alloc(tp, 0));
    if (!made) return {};
    LineReader* g = as_reader(made.get());
    // The module reference keeps the state reachable for later steps through state(g->owner).
    g->owner = Py_NewRef(self->owner);
    g->obj = Py_NewRef(a[1]);
    g->mode = Py_NewRef(a[2]);
    g->encoding = Py_NewRef(a[3]);
    g->name = Py_NewRef(st->t_reader_name.get());
    g->qualname = Py_NewRef(st->t_reader_qualname.get());
    // Nothing is opened yet: the first next, send or throw decides what happens to the file.
    g->stage = Created;
    g->running = 0;
    return made;
}

const Operation kPathReadline{kReadlineText, {"_path_readline", "PathBase._path_readline", kReadlineDoc},
                              {{"cls"}, kObj, kModeRead, kEncoding, except_result_param}, path_readline};

constexpr const char* kWriteText = "期望写入内容到 obj 文件";
constexpr const char* kWriteDoc =
    "PathBase._path_write(cls, obj, content, mode='w', encoding=None, except_result='valkin_except_result')\n"
    "写入内容到文件。\n"
    "\n"
    ":param obj: 文件路径。\n"
    ":param content: 要写入的内容。\n"
    ":param mode: 文件打开模式，默认为 'w'。\n"
    ":param encoding: 文件编码，默认为 None。\n"
    ":param except_result: 异常时返回的结果。";

// A single `write` of a[2], taken as it is.
Ref path_write(Function* self, PyObject* const* a) { return write_with(self, a, false); }

// Here a[2] is the content, so mode and encoding move to a[3] and a[4].
const Operation kPathWrite{kWriteText, {"_path_write", "PathBase._path_write", kWriteDoc},
                           {{"cls"}, kObj, {"content"}, kModeWrite, kEncoding, except_result_param}, path_write};

constexpr const char* kWritelinesText = "期望写入多行内容到 obj 文件";
constexpr const char* kWritelinesDoc =
    "PathBase._path_writelines(cls, obj, lines, mode='w', encoding=None, except_result='valkin_except_result')\n"
    "写入多行内容到文件。\n"
    "\n"
    ":param obj: 文件路径。\n"
    ":param lines: 要写入的多行内容（可迭代对象）。\n"
    ":param mode: 文件打开模式，默认为 'w'。\n"
    ":param encoding: 文件编码，默认为 None。\n"
    ":param except_result: 异常时返回的结果。";

// `writelines` over a list built from a[2] before anything is opened.
Ref path_writelines(Function* self, PyObject* const* a) { return write_with(self, a, true); }

const Operation kPathWritelines{kWritelinesText, {"_path_writelines", "PathBase._path_writelines", kWritelinesDoc},
                                {{"cls"}, kObj, {"lines"}, kModeWrite, kEncoding, except_result_param},
                                path_writelines};

}  // namespace valkin::fsops
