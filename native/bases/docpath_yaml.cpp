// DictBase: reading and writing YAML files.
//
// The builtin `open` is the one found at import; `yaml` is looked up in the
// module namespace at each call. A write renders the whole document first
// (into a StringIO, which the emitter treats as the text file it stands
// for), checks that the text encodes, and only then opens the file, so a
// document that cannot be represented never truncates the file.
#include "bases/docpath.h"

#include "runtime/text.h"

namespace valkin::docpath {

Ref dict_read_yaml(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* obj = a[1];
    PyObject* mode = a[2];
    PyObject* encoding = a[3];
    PyObject* loader = a[4];
    Ref file = call_kw(st->open.get(), st->kw_encoding.get(), obj, mode, encoding);
    if (!file) return {};
    return with_block(st->with_names, file.get(), [&](PyObject* f) -> Ref {
        Ref yaml = st->env.lookup(st->n_yaml.get());
        if (!yaml) return {};
        Ref load = getattr(yaml.get(), st->n_load.get());
        if (!load) return {};
        return call_kw(load.get(), st->kw_loader.get(), f, loader);
    });
}

Ref dict_write_yaml(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* obj = a[1];
    PyObject* path = a[2];
    PyObject* mode = a[3];
    PyObject* encoding = a[9];
    Ref yaml = st->env.lookup(st->n_yaml.get());
    if (!yaml) return {};
    Ref dump = getattr(yaml.get(), st->n_dump.get());
    if (!dump) return {};
    Ref buffer = call(st->string_io.get());
    if (!buffer) return {};
    if (!call_kw(dump.get(), st->kw_dump.get(), obj, buffer.get(), a[4], a[5], a[6], a[7], a[8], encoding, a[10])) {
        return {};
    }
    Ref text = call_method(buffer.get(), st->n_getvalue.get());
    if (!text) return {};
    if (!PyUnicode_Check(text.get())) return fail(PyExc_TypeError, "YAML 渲染结果不是文本");
    // The text must encode before the file is touched; open() itself judges
    // an encoding that is not a str.
    if (PyUnicode_Check(encoding)) {
        const char* name = PyUnicode_AsUTF8(encoding);
        if (name == nullptr) return {};
        if (!steal(PyUnicode_AsEncodedString(text.get(), name, "strict"))) return {};
    }
    Ref file = call_kw(st->open.get(), st->kw_encoding.get(), path, mode, encoding);
    if (!file) return {};
    Ref written = with_block(st->with_names, file.get(),
                             [&](PyObject* f) { return call_method(f, st->n_write.get(), text.get()); });
    if (!written) return {};
    return none();
}

}  // namespace valkin::docpath
