// PathBase: file lists (bottom-up, as os.walk reports them) and directory
// trees (depth-first over an explicit stack).
#include "bases/fsops.h"

#include "runtime/call.h"
#include "runtime/gil.h"
#include "runtime/signals.h"
#include "runtime/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace valkin::fsops {
namespace {

// ---- shared pieces ---------------------------------------------------------

// The file-system encoding of an exact str, as os functions pass it to the
// system; false (no error set) when the path cannot reach the system as is
// (not encodable, or an embedded NUL): the Python functions then raise their
// own errors, so the caller takes the Python route.
bool encode_path(PyObject* path, std::string* out) {
    if (!PyUnicode_CheckExact(path)) return false;
    Ref encoded = steal(PyUnicode_EncodeFSDefault(path));
    if (!encoded) {
        PyErr_Clear();
        return false;
    }
    const char* text = PyBytes_AS_STRING(encoded.get());
    Py_ssize_t size = PyBytes_GET_SIZE(encoded.get());
    if (std::strlen(text) != static_cast<size_t>(size)) return false;
    out->assign(text, static_cast<size_t>(size));
    return true;
}

std::string join_bytes(const std::string& dir, const char* name) {
    std::string full;
    full.reserve(dir.size() + std::strlen(name) + 1);
    full = dir;
    if (!full.empty() && full.back() != '/') full += '/';
    full += name;
    return full;
}

Ref decode_name(const std::string& name) {
    return steal(PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
}

// os.path.join(top, os.fsdecode(name)) for a str `top` and a name read from
// a directory (never empty, no separator).
Ref join_name(const State* st, PyObject* top, const std::string& name) {
    bool ascii = st->fs_utf8 && PyUnicode_IS_ASCII(top);
    for (size_t i = 0; ascii && i < name.size(); ++i) ascii = static_cast<unsigned char>(name[i]) < 0x80;
    if (!ascii) {
        Ref decoded = decode_name(name);
        return decoded ? join_str(top, decoded.get()) : Ref();
    }
    // ASCII both sides: the decoded name is the bytes themselves.
    Py_ssize_t nt = PyUnicode_GET_LENGTH(top);
    const char* t = static_cast<const char*>(PyUnicode_DATA(top));
    bool sep = nt > 0 && t[nt - 1] != '/';
    Ref out = steal(PyUnicode_New(nt + (sep ? 1 : 0) + static_cast<Py_ssize_t>(name.size()), 127));
    if (!out) return {};
    char* o = static_cast<char*>(PyUnicode_DATA(out.get()));
    std::memcpy(o, t, static_cast<size_t>(nt));
    if (sep) o[nt] = '/';
    std::memcpy(o + nt + (sep ? 1 : 0), name.data(), name.size());
    return out;
}

// Whether a symbolic link lies on `path`: its own components, lstat-ed one
// prefix after another (a component that cannot be examined counts as one).
// Each prefix is `path` cut short for the call at the separator after it,
// which is put back at once.
bool link_on_path(std::string& path) noexcept {
    size_t n = path.size();
    for (size_t i = 1; i <= n; ++i) {
        if (i < n && path[i] != '/') continue;
        if (path[i - 1] == '/') continue;  // a run of separators, or the root
        if (i < n) path[i] = '\0';
        struct stat sb;
        bool link = ::lstat(path.c_str(), &sb) != 0 || S_ISLNK(sb.st_mode);
        if (i < n) path[i] = '/';
        if (link) return true;
    }
    return false;
}

// ---- _path_file_list -------------------------------------------------------

struct WalkEntry {
    std::string name;
    bool is_dir;
    bool walk_into;
};

// A scanned directory kept open while its subdirectories wait to be opened
// by name from it: a one-component lookup instead of the whole path again.
struct DirHandle {
    int fd = -1;
    DirHandle() = default;
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    ~DirHandle() {
        if (fd >= 0) ::close(fd);
    }
};
// At most this many directories of the path being walked are held open;
// deeper ones are opened by their whole path.
constexpr size_t kHeldDepth = 32;

struct WalkItem {
    Ref top;                           // str path, as os.walk reports it
    std::string bytes;                 // the same path for the system
    bool emit;                         // the (top, dirs, nondirs) triple of a scanned directory
    std::vector<std::string> nondirs;  // names as read, when emit
    std::shared_ptr<DirHandle> parent;  // the directory holding this one, when held
    size_t name_at = 0;                // where this directory's own name starts in `bytes`
    size_t depth = 0;
};

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls `each(name, type)` for every entry of the open directory `fd`, in
// the order the system lists them. False when the listing fails part way.
template <class Each>
bool read_directory(int fd, std::vector<uint64_t>* buffer, Each&& each) {
#if defined(__linux__)
    // getdents64 straight into a buffer: opendir would add an fstat.
    struct LinuxDirent {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    if (buffer->empty()) buffer->resize(4096);  // 32 KiB, aligned for the records, once a walk
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buffer->data(), buffer->size() * sizeof(uint64_t));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        const char* base = reinterpret_cast<const char*>(buffer->data());
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const LinuxDirent*>(base + at);
            if (d->reclen == 0) return false;
            at += d->reclen;
            each(d->name, d->type);
        }
    }
#else
    (void)buffer;
    int dup_fd = ::dup(fd);
    if (dup_fd < 0) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dup_fd), ::closedir);
    if (!dir) {
        ::close(dup_fd);
        return false;
    }
    for (;;) {
        errno = 0;
        struct dirent* d = ::readdir(dir.get());
        if (!d) return errno == 0;
        each(d->d_name, d->d_type);
    }
#endif
}

// An entry whose listing leaves its kind open (a symbolic link, or a file
// system that reports no type), as os.walk sees it: a directory when its
// stat (following links) says so, walked into unless it is a link itself.
// Stated by name from the open directory `fd` while `relative`, else by its
// whole path.
Py_NO_INLINE WalkEntry entry_by_stat(const WalkItem& item, int fd, bool relative, const char* name,
                                     unsigned char type) {
    WalkEntry entry{name, false, false};
    struct stat sb;
    bool by_name = relative && item.bytes.size() + 1 + entry.name.size() < PATH_MAX;
    std::string full = by_name ? std::string() : join_bytes(item.bytes, name);
    entry.is_dir = (by_name ? ::fstatat(fd, name, &sb, 0) : ::stat(full.c_str(), &sb)) == 0 && S_ISDIR(sb.st_mode);
    if (entry.is_dir) {
        bool is_link = type == DT_LNK ||
                       (by_name ? ::fstatat(fd, name, &sb, AT_SYMLINK_NOFOLLOW) : ::lstat(full.c_str(), &sb)) != 0 ||
                       S_ISLNK(sb.st_mode);
        entry.walk_into = !is_link;
    }
    return entry;
}

// One directory as os.walk's scandir loop sees it, read without the GIL:
// is_dir follows links (a failing stat counts as no directory), links to
// directories are not walked into. False when the directory cannot be
// opened or read to the end: os.walk then skips it entirely.
//
// While no symbolic link lies on the walked path (`linked` false), the
// directory is opened, and its entries are stated, by name from the open
// parent: the lookup the whole path makes, without walking its prefix again
// (the subdirectories walked into are never links themselves). A path the
// system refuses as too long is opened whole, and fails as it does for
// os.scandir. `*opened` receives the directory, still open, when the caller
// asked to keep it (`keep`).
bool scan_for_walk(const WalkItem& item, bool linked, bool keep, std::vector<uint64_t>* buffer,
                   std::vector<WalkEntry>* out, std::shared_ptr<DirHandle>* opened) {
    bool relative = !linked && item.bytes.size() < PATH_MAX;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
    auto handle = std::make_shared<DirHandle>();
    int fd = handle->fd = relative && item.parent ? ::openat(item.parent->fd, item.bytes.c_str() + item.name_at, flags)
                                                  : ::open(item.bytes.c_str(), flags);
    if (fd < 0) return false;
    bool complete = read_directory(fd, buffer, [&](const char* name, unsigned char type) {
        if (is_dot_or_dot_dot(name)) return;
        if (type == DT_DIR) {
            out->push_back({name, true, true});
        } else if (type == DT_LNK || type == DT_UNKNOWN) {
            out->push_back(entry_by_stat(item, fd, relative, name, type));
        } else {
            out->push_back({name, false, false});
        }
    });
    if (complete && keep) *opened = std::move(handle);
    return complete;
}

// Returns 1 when the audit hook let the scan go ahead, 0 when it refused
// with an OSError (os.walk skips the directory), -1 on any other error.
int audit_scandir(PyObject* top) {
    if (PySys_Audit("os.scandir", "O", top) == 0) return 1;
    if (!PyErr_ExceptionMatches(PyExc_OSError)) return -1;
    PyErr_Clear();
    return 0;
}

// os.walk(top, topdown=False) over a str path, natively, appending
// os.path.join(root, name) for every non-directory entry.
bool walk_native(const State* st, PyObject* top, std::string top_bytes, PyObject* result) {
    if (PySys_Audit("os.walk", "OOOO", top, Py_False, Py_None, Py_False) < 0) return false;
    bool linked;
    Py_BEGIN_ALLOW_THREADS
    linked = link_on_path(top_bytes);
    Py_END_ALLOW_THREADS
    std::vector<WalkItem> stack;
    stack.push_back({borrow(top), std::move(top_bytes), false, {}, nullptr});
    std::vector<WalkEntry> entries;
    std::vector<uint64_t> buffer;
    SignalPoll poll(1);  // every directory
    while (!stack.empty()) {
        if (!poll.tick()) return false;
        WalkItem item = std::move(stack.back());
        stack.pop_back();
        if (item.emit) {
            for (const std::string& name : item.nondirs) {
                Ref path = join_name(st, item.top.get(), name);
                if (!path || PyList_Append(result, path.get()) < 0) return false;
            }
            continue;
        }
        int audited = audit_scandir(item.top.get());
        if (audited < 0) return false;
        if (audited == 0) continue;
        entries.clear();
        bool complete;
        std::shared_ptr<DirHandle> opened;
        bool keep = !linked && item.depth < kHeldDepth;
        {
            WithoutGil unlocked;
            complete = scan_for_walk(item, linked, keep, &buffer, &entries, &opened);
        }
        item.parent.reset();
        if (!complete) continue;
        std::vector<std::string> nondirs;
        std::vector<WalkItem> into;
        for (WalkEntry& entry : entries) {
            if (!entry.is_dir) {
                nondirs.push_back(std::move(entry.name));
            } else if (entry.walk_into) {
                Ref path = join_name(st, item.top.get(), entry.name);
                if (!path) return false;
                std::string bytes = join_bytes(item.bytes, entry.name.c_str());
                size_t name_at = bytes.size() - entry.name.size();
                into.push_back({std::move(path), std::move(bytes), false, {}, opened, name_at, item.depth + 1});
            }
        }
        stack.push_back({std::move(item.top), std::string(), true, std::move(nondirs), nullptr});
        for (auto it = into.rbegin(); it != into.rend(); ++it) stack.push_back(std::move(*it));
    }
    return true;
}

// for root, dirs, files in os.walk(obj, topdown=False):
//     for file in files: result.append(os.path.join(root, file))
bool walk_python(State* st, PyObject* walk, PyObject* obj, PyObject* result) {
    Ref walker = call_kw(walk, st->kw_topdown.get(), obj, Py_False);
    if (!walker) return false;
    Ref it = steal(PyObject_GetIter(walker.get()));
    if (!it) return false;
    SignalPoll poll;
    for (;;) {
        if (!poll.tick()) return false;
        Ref triple = steal(PyIter_Next(it.get()));
        if (!triple) return !PyErr_Occurred();
        Ref parts[3];
        if (!unpack(triple.get(), 3, parts)) return false;
        Ref files = steal(PyObject_GetIter(parts[2].get()));
        if (!files) return false;
        for (;;) {
            if (!poll.tick()) return false;
            Ref file = steal(PyIter_Next(files.get()));
            if (!file) {
                if (PyErr_Occurred()) return false;
                break;
            }
            Ref join = st->path_attr(st->n_join.get());
            if (!join) return false;
            Ref path = call(join.get(), parts[0].get(), file.get());
            if (!path || PyList_Append(result, path.get()) < 0) return false;
        }
    }
}

Ref file_list(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* cls = a[0];
    PyObject* obj = a[1];
    Ref result = steal(PyList_New(0));
    if (!result) return {};
    Ref is_dir = st->own_dir(cls, obj);
    if (!is_dir) return {};
    int dir = PyObject_IsTrue(is_dir.get());
    if (dir < 0) return {};
    if (!dir) return result;

    std::string top_bytes;
    if (st->walk_pins.holds() && encode_path(obj, &top_bytes)) {
        if (!walk_native(st, obj, std::move(top_bytes), result.get())) return {};
        return result;
    }
    Ref walk = st->global_attr(st->n_os.get(), st->n_walk.get());
    if (!walk) return {};
    if (!walk_python(st, walk.get(), obj, result.get())) return {};
    return result;
}

// ---- _path_file_dict -------------------------------------------------------

// A visited directory in the chain of ancestors of the walk.
struct Node {
    unsigned long long dev, ino;
    bool known;  // identity known (its stat succeeded)
    size_t parent;
};
constexpr size_t kNoParent = static_cast<size_t>(-1);

bool is_ancestor(const std::vector<Node>& nodes, size_t from, unsigned long long dev, unsigned long long ino) {
    for (size_t i = from; i != kNoParent; i = nodes[i].parent) {
        if (nodes[i].known && nodes[i].dev == dev && nodes[i].ino == ino) return true;
    }
    return false;
}

struct DictEntry {
    std::string name;
    StatResult kind;
    bool maybe_link;  // the entry is, or may be, a symbolic link
    unsigned long long dev, ino;
};

// os.listdir(path) natively, then the stat that os.path.isfile/isdir make on
// every os.path.join(path, name), all without the GIL. Returns the errno of a
// failed listing (0 on success).
//
// While no symbolic link lies on `path` (`linked` false), the stat of
// path/name resolves only `name` from the directory just listed: the same
// lookup the full path makes, without walking the prefix again. Below a link
// the full path is stated, so the interpreter's limit on links followed in
// one lookup applies exactly as it does to the full path.
int list_and_stat(const std::string& path, bool linked, std::vector<DictEntry>* out) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) return errno;
    for (;;) {
        errno = 0;
        struct dirent* d = ::readdir(dir.get());
        if (!d) {
            if (errno) return errno;
            break;
        }
        if (is_dot_or_dot_dot(d->d_name)) continue;
        bool maybe_link = d->d_type == DT_LNK || d->d_type == DT_UNKNOWN;
        out->push_back({d->d_name, StatResult::Missing, maybe_link, 0, 0});
    }
    int fd = ::dirfd(dir.get());
    size_t prefix = path.size() + ((path.empty() || path.back() == '/') ? 0 : 1);
    std::string full;
    for (DictEntry& entry : *out) {
        // A path the system refuses as too long is no file and no directory.
        if (prefix + entry.name.size() >= PATH_MAX) continue;
        struct stat sb;
        int rc;
        if (!linked && fd >= 0) {
            rc = ::fstatat(fd, entry.name.c_str(), &sb, 0);
        } else {
            full = join_bytes(path, entry.name.c_str());
            rc = ::stat(full.c_str(), &sb);
        }
        if (rc != 0) continue;  // vanished or unreachable: neither
        entry.dev = static_cast<unsigned long long>(sb.st_dev);
        entry.ino = static_cast<unsigned long long>(sb.st_ino);
        entry.kind = S_ISREG(sb.st_mode) ? StatResult::File : S_ISDIR(sb.st_mode) ? StatResult::Dir : StatResult::Special;
    }
    return 0;
}

// The walk's stack: a native one while `deque` is the collections.deque
// found at import, else the object `deque(...)` made, driven through its
// `pop` and `append` and truth value as the loop would.
class Stack {
public:
    struct Item {
        Ref path, key;
        std::string bytes;  // path for the system, native route only
        size_t node;
        bool linked = true;  // a symbolic link may lie on the path (native route)
    };

    bool start(State* st, PyObject* deque_fn, Item first) {
        st_ = st;
        if (deque_fn == st->deque.get()) {
            items_.push_back(std::move(first));
            return true;
        }
        Ref pair = steal(PyTuple_Pack(2, first.path.get(), first.key.get()));
        if (!pair) return false;
        Ref seed = steal(PyList_New(1));
        if (!seed) return false;
        PyList_SET_ITEM(seed.get(), 0, Py_NewRef(pair.get()));
        object_ = call(deque_fn, seed.get());
        if (!object_) return false;
        nodes_.emplace(pair.get(), std::make_pair(pair, first.node));
        return true;
    }

    // 1 while items remain, 0 when empty, -1 on error.
    int more() {
        if (!object_) return items_.empty() ? 0 : 1;
        return PyObject_IsTrue(object_.get());
    }

    bool pop(Item* out) {
        if (!object_) {
            *out = std::move(items_.back());
            items_.pop_back();
            return true;
        }
        Ref popped = call_method(object_.get(), st_->n_pop.get());
        if (!popped) return false;
        Ref parts[2];
        if (!unpack(popped.get(), 2, parts)) return false;
        out->path = std::move(parts[0]);
        out->key = std::move(parts[1]);
        out->bytes.clear();
        out->node = kNoParent;
        out->linked = true;
        auto found = nodes_.find(popped.get());
        if (found != nodes_.end()) {
            out->node = found->second.second;
            nodes_.erase(found);
        }
        return true;
    }

    bool push(Item item) {
        if (!object_) {
            items_.push_back(std::move(item));
            return true;
        }
        Ref pair = steal(PyTuple_Pack(2, item.path.get(), item.key.get()));
        if (!pair) return false;
        if (!call_method(object_.get(), st_->n_append.get(), pair.get())) return false;
        nodes_.emplace(pair.get(), std::make_pair(pair, item.node));
        return true;
    }

private:
    State* st_ = nullptr;
    std::vector<Item> items_;
    Ref object_;
    // The pairs handed to the deque object, kept alive, with their node.
    std::unordered_map<PyObject*, std::pair<Ref, size_t>> nodes_;
};

// `os.stat(path)` through the module global, for the identity of a directory
// on the Python route. False (no error) when it cannot be had: a stand-in
// without `stat`, a failing one, or one that gives inode 0.
bool identity_python(State* st, PyObject* path, unsigned long long* dev, unsigned long long* ino) {
    Ref stat = st->global_attr(st->n_os.get(), st->n_stat.get());
    Ref result = stat ? call(stat.get(), path) : Ref();
    Ref d = result ? getattr(result.get(), st->n_st_dev.get()) : Ref();
    Ref i = d ? getattr(result.get(), st->n_st_ino.get()) : Ref();
    if (i && PyLong_Check(d.get()) && PyLong_Check(i.get())) {
        *dev = PyLong_AsUnsignedLongLong(d.get());
        *ino = PyLong_AsUnsignedLongLong(i.get());
        if (!PyErr_Occurred()) return *ino != 0;  // inode 0 names no file: no identity
    }
    if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
        PyErr_Clear();
    }
    return false;
}

// `set(value or [])` with the builtin `set` looked up now.
Ref name_set(State* st, PyObject* value) {
    Ref set_fn = st->env.lookup(st->n_set.get());
    if (!set_fn) return {};
    int truthy = PyObject_IsTrue(value);
    if (truthy < 0) return {};
    Ref source = truthy ? borrow(value) : steal(PyList_New(0));
    if (!source) return {};
    if (set_fn.get() == reinterpret_cast<PyObject*>(&PySet_Type)) return steal(PySet_New(source.get()));
    return call(set_fn.get(), source.get());
}

// The walk of _path_file_dict, depth-first from one directory: each
// directory reached gets its files under its key, and the directories below
// it go on the stack, but none that leads back to one of its ancestors.
//
// The system calls stand in for os.listdir, os.path.join, isfile and isdir
// (and the os.stat those two make) while all are the originals, and `deque`
// is collections.deque. Whatever runs Python code on the way (abspath, the
// skip lists' own comparisons) may patch one of them: every step checks
// again, and once the pins fail the rest of the walk goes through the
// objects found.
class DictWalk {
public:
    DictWalk(State* st, bool native) : st_(st), native_(native) {}

    // Sets the walk up at `top` (its key `top_key`; `top_bytes` the path for
    // the system on the native route) with the stack `deque_fn` makes and
    // the skip lists as given.
    bool start(Ref top, Ref top_key, std::string top_bytes, PyObject* deque_fn, PyObject* skip_dir,
               PyObject* skip_file) {
        // Identity of the starting directory, the root of the ancestor chains.
        unsigned long long dev = 0, ino = 0;
        bool known;
        if (native_) {
            struct stat sb;
            int rc;
            Py_BEGIN_ALLOW_THREADS
            rc = ::stat(top_bytes.c_str(), &sb);
            Py_END_ALLOW_THREADS
            known = rc == 0;
            if (known) dev = static_cast<unsigned long long>(sb.st_dev), ino = static_cast<unsigned long long>(sb.st_ino);
        } else {
            known = identity_python(st_, top.get(), &dev, &ino);
            if (PyErr_Occurred()) return false;
        }
        nodes_.push_back({dev, ino, known, kNoParent});

        bool top_linked = true;
        if (native_) {
            Py_BEGIN_ALLOW_THREADS
            top_linked = link_on_path(top_bytes);
            Py_END_ALLOW_THREADS
        }
        if (!stack_.start(st_, deque_fn, {std::move(top), std::move(top_key), std::move(top_bytes), 0, top_linked})) {
            return false;
        }
        skip_dir_ = name_set(st_, skip_dir);
        if (!skip_dir_) return false;
        skip_file_ = name_set(st_, skip_file);
        return bool(skip_file_);
    }

    // Walks to the end, `result[key] = files` for each directory.
    bool run(PyObject* result) {
        SignalPoll per_directory(1);
        for (;;) {
            if (!per_directory.tick()) return false;
            int more = stack_.more();
            if (more < 0) return false;
            if (!more) return true;
            Stack::Item current;
            if (!stack_.pop(&current)) return false;
            Ref files = steal(PyList_New(0));
            if (!files) return false;
            if (native_ && !st_->tree_pins.holds()) native_ = false;
            bool listed = native_ ? list_native(current, files.get()) : list_python(current, files.get());
            if (!listed || PyObject_SetItem(result, current.key.get(), files.get()) < 0) return false;
        }
    }

private:
    // One directory listed natively, the skip lists asked about each name.
    // A patch made while a skip list compared names sends the rest of the
    // listing the way the Python version goes now.
    bool list_native(const Stack::Item& current, PyObject* files) {
        PyObject* here = current.path.get();
        if (PySys_Audit("os.listdir", "O", here) < 0) return false;
        entries_.clear();
        int error;
        {
            WithoutGil unlocked;
            error = list_and_stat(current.bytes, current.linked, &entries_);
        }
        if (error) {
            errno = error;
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, here);
            return false;
        }
        for (const DictEntry& entry : entries_) {
            if (!native_) {
                Ref name = decode_name(entry.name);
                if (!name || !python_entry(current, files, name.get())) return false;
                continue;
            }
            if (entry.kind != StatResult::File && entry.kind != StatResult::Dir) continue;
            Ref name = decode_name(entry.name);
            if (!name) return false;
            bool is_file = entry.kind == StatResult::File;
            int skipped = PySequence_Contains(is_file ? skip_file_.get() : skip_dir_.get(), name.get());
            if (skipped < 0) return false;
            native_ = st_->tree_pins.holds();
            if (skipped) continue;
            if (is_file) {
                if (PyList_Append(files, name.get()) < 0) return false;
                continue;
            }
            if (is_ancestor(nodes_, current.node, entry.dev, entry.ino)) continue;  // a way back up
            Ref full = join_str(here, name.get());
            if (!full) return false;
            Ref key = join_str(current.key.get(), name.get());
            if (!key) return false;
            nodes_.push_back({entry.dev, entry.ino, true, current.node});
            if (!stack_.push({std::move(full), std::move(key), join_bytes(current.bytes, entry.name.c_str()),
                              nodes_.size() - 1, current.linked || entry.maybe_link})) {
                return false;
            }
        }
        return true;
    }

    // One directory listed through `os.listdir` as the namespace has it now.
    Py_NO_INLINE bool list_python(const Stack::Item& current, PyObject* files) {
        Ref listdir = st_->global_attr(st_->n_os.get(), st_->n_listdir.get());
        if (!listdir) return false;
        Ref names = call(listdir.get(), current.path.get());
        if (!names) return false;
        Ref it = steal(PyObject_GetIter(names.get()));
        if (!it) return false;
        for (;;) {
            if (!per_name_.tick()) return false;
            Ref name = steal(PyIter_Next(it.get()));
            if (!name) return !PyErr_Occurred();
            if (!python_entry(current, files, name.get())) return false;
        }
    }

    // One name of `current` through the objects the namespace holds now.
    Py_NO_INLINE bool python_entry(const Stack::Item& current, PyObject* files, PyObject* name) {
        Ref join = st_->path_attr(st_->n_join.get());
        if (!join) return false;
        Ref full = call(join.get(), current.path.get(), name);
        if (!full) return false;
        Ref isfile = st_->path_attr(st_->n_isfile.get());
        if (!isfile) return false;
        Ref file_answer = call(isfile.get(), full.get());
        if (!file_answer) return false;
        int is_file = PyObject_IsTrue(file_answer.get());
        if (is_file < 0) return false;
        int is_dir = 0;
        if (!is_file) {
            Ref isdir = st_->path_attr(st_->n_isdir.get());
            if (!isdir) return false;
            Ref dir_answer = call(isdir.get(), full.get());
            if (!dir_answer) return false;
            is_dir = PyObject_IsTrue(dir_answer.get());
            if (is_dir < 0) return false;
        }
        int listed = PySequence_Contains(skip_file_.get(), name);
        if (listed < 0) return false;
        if (listed && is_file) return true;
        listed = PySequence_Contains(skip_dir_.get(), name);
        if (listed < 0) return false;
        if (listed && is_dir) return true;
        if (is_file) return PyList_Append(files, name) == 0;
        if (!is_dir) return true;
        unsigned long long dev = 0, ino = 0;
        bool known = identity_python(st_, full.get(), &dev, &ino);
        if (PyErr_Occurred()) return false;
        if (known && is_ancestor(nodes_, current.node, dev, ino)) return true;
        Ref join_key = st_->path_attr(st_->n_join.get());
        if (!join_key) return false;
        Ref key = call(join_key.get(), current.key.get(), name);
        if (!key) return false;
        nodes_.push_back({dev, ino, known, current.node});
        return stack_.push({std::move(full), std::move(key), std::string(), nodes_.size() - 1, true});
    }

    State* st_;
    bool native_;
    std::vector<Node> nodes_;  // the directories reached, each with its parent
    Stack stack_;
    Ref skip_dir_, skip_file_;
    std::vector<DictEntry> entries_;  // the listing of the directory at hand, native route
    SignalPoll per_name_;             // the names of os.listdir, Python route
};

Ref file_dict(Function* self, PyObject* const* a) {
    State* st = state(self);
    Ref result = steal(PyDict_New());
    if (!result) return {};

    Ref abspath = st->path_attr(st->n_abspath.get());
    if (!abspath) return {};
    Ref top = call(abspath.get(), a[1]);
    if (!top) return {};
    Ref deque_fn = st->env.lookup(st->n_deque.get());
    if (!deque_fn) return {};
    Ref basename = st->path_attr(st->n_basename.get());
    if (!basename) return {};
    Ref top_key = call(basename.get(), top.get());
    if (!top_key) return {};

    bool native = deque_fn.get() == st->deque.get() && st->tree_pins.holds();
    std::string top_bytes;
    if (native && !(PyUnicode_CheckExact(top_key.get()) && encode_path(top.get(), &top_bytes))) native = false;
    DictWalk walk(st, native);
    if (!walk.start(std::move(top), std::move(top_key), std::move(top_bytes), deque_fn.get(), a[2], a[3]) ||
        !walk.run(result.get())) {
        return {};
    }
    return result;
}

}  // namespace

// ---- operations ------------------------------------------------------------

constexpr const char* kFileListText = "期望获取 obj 目录下所有文件的路径列表";
constexpr const char* kFileListDoc =
    "PathBase._path_file_list(cls, obj, except_result='valkin_except_result')\n"
    "获取目录下所有文件的路径列表。\n"
    "\n"
    ":param obj: 目录路径。\n"
    ":param except_result: 异常时返回的结果。\n"
    ":return: 文件路径列表。";

const Operation kPathFileList{kFileListText, {"_path_file_list", "PathBase._path_file_list", kFileListDoc},
                              {{"cls"}, kObj, except_result_param}, file_list};

constexpr const char* kFileDictText = "期望获取 obj 目录下所有文件的字典结构，包含子目录";
constexpr const char* kFileDictDoc =
    "PathBase._path_file_dict(cls, obj, skip_dir=None, skip_file=None, except_result='valkin_except_result')\n"
    "获取目录下所有文件的字典结构，包含子目录。\n"
    "\n"
    ":param obj: 目录路径。\n"
    ":param skip_dir: 要跳过的目录列表，默认为 None。\n"
    ":param skip_file: 要跳过的文件列表，默认为 None。\n"
    ":param except_result: 异常时返回的结果。\n"
    ":return: 文件字典结构。";


const Operation kPathFileDict{kFileDictText,
                              {"_path_file_dict", "PathBase._path_file_dict", kFileDictDoc},
                              {{"cls"}, kObj, {"skip_dir", none_default}, {"skip_file", none_default},
                               except_result_param},
                              file_dict};

}  // namespace valkin::fsops
