// DictBase: reading and writing YAML files.
//
// The builtin `open` is the one found at import; `yaml` is looked up in the
// module namespace at each call. A write renders the whole document first
// (natively where docpath_yaml_write.cpp can, else by `yaml.dump` into a
// StringIO, which the emitter treats as the text file it stands for),
// checks that the text encodes, and only then opens the file, so a document
// that cannot be represented never truncates the file.
//
// A read opens the file once, as the loader would be given it. While the
// reader's pins hold (docpath.yaml, yaml.load and every class and table of
// the loaders it stands in for are as at import), the loader is one of
// those, the mode is a plain text read ("r" or "rt") and the file can seek,
// the whole text is read and the native reader (docpath_yaml.h) builds the
// document. Where it declines, the loader reads that text from a StringIO
// named as the file, which it reads in the same chunks as the file, so its
// result or error, marks included, is what loading the file gives. Where
// reading the text fails (a byte the encoding refuses, say), the file is
// put back where reading started and handed to the loader, which then
// meets that failure, or an error in the text before it, as it always did.
// A file that cannot seek, another mode or loader, or a pin that no longer
// holds: the loader reads the file itself.
#include "bases/docpath.h"

#include "bases/docpath_yaml.h"
#include "runtime/imports.h"
#include "runtime/text.h"

#include <iterator>
#include <tuple>

namespace valkin::docpath {

namespace {

constexpr const char* kReadYamlDoc =
    "DictBase._dict_read_yaml(cls, obj, mode='r', encoding='utf-8', loader=yaml.FullLoader, "
    "except_result='valkin_except_result')\n"
    "从指定的 YAML 文件中读取数据并将其转换为 Python 字典。\n"
    "\n"
    "参数:\n"
    "- obj (str): 要读取的 YAML 文件路径。\n"
    "- mode (str, 可选): 文件打开模式，默认为 'r'（只读模式）。\n"
    "- encoding (str, 可选): 文件编码格式，默认为 'utf-8'。\n"
    "- loader (yaml.Loader, 可选): YAML 解析器，默认为 yaml.FullLoader。\n"
    "- except_result (Any, 可选): 如果读取过程中发生异常，返回的默认值。\n"
    "\n"
    "返回值:\n"
    "- dict: 从 YAML 文件中读取并解析后的 Python 字典。如果发生异常且 except_result 不为 None，则返回 except_result。\n"
    "\n"
    "异常:\n"
    "- 如果读取或解析过程中发生异常，且 except_result 为 None，则抛出异常。";

// `yaml.load(stream, Loader=loader)`.
Ref load(State* st, PyObject* yaml, PyObject* stream, PyObject* loader) {
    Ref load = getattr(yaml, st->n_load.get());
    if (!load) return {};
    return call_kw(load.get(), st->kw_loader.get(), stream, loader);
}

bool native_loader(State* st, PyObject* loader) {
    for (const Ref& l : st->loaders) {
        if (l.get() == loader) return true;
    }
    return false;
}

bool plain_read(PyObject* mode) {
    return PyUnicode_CheckExact(mode) && (PyUnicode_EqualToUTF8(mode, "r") || PyUnicode_EqualToUTF8(mode, "rt"));
}

// The loader, on `text` read whole from `f`: a StringIO of it, named as the
// file is (the loader's marks name their stream by its `name`).
Ref load_text(State* st, PyObject* yaml, PyObject* f, PyObject* text, PyObject* loader) {
    Ref stream = call(st->string_io.get(), text);
    if (!stream) return {};
    Ref name;
    int has = optional_attr(f, st->n_name.get(), &name);
    if (has < 0) return {};
    if (has == 1 && PyObject_SetAttr(stream.get(), st->n_name.get(), name.get()) < 0) return {};
    return load(st, yaml, stream.get(), loader);
}

// The body of the `with` block: `yaml.load(f, Loader=loader)`, or the
// native reader standing in for it.
Ref read_file(State* st, PyObject* f, PyObject* mode, PyObject* loader) {
    Ref yaml = st->env.lookup(st->n_yaml.get());
    if (!yaml) return {};
    if (!(st->yaml_pins.holds() && native_loader(st, loader) && plain_read(mode) &&
          Py_IS_TYPE(f, reinterpret_cast<PyTypeObject*>(st->text_io_wrapper.get())))) {
        return load(st, yaml.get(), f, loader);
    }
    Ref seekable = call_method(f, st->n_seekable.get());
    if (!seekable) return {};
    if (seekable.get() != Py_True) return load(st, yaml.get(), f, loader);
    Ref start = call_method(f, st->n_tell.get());
    if (!start) return {};
    Ref text = call_method(f, st->n_read.get());
    if (!text || !PyUnicode_CheckExact(text.get())) {
        if (!text && !PyErr_ExceptionMatches(PyExc_Exception)) return {};
        Ref failure = steal(PyErr_GetRaisedException());
        if (!call_method(f, st->n_seek.get(), start.get())) {
            // Not put back: the read's own failure is what the caller sees.
            PyErr_Clear();
            if (failure) PyErr_SetRaisedException(failure.release());
            else PyErr_SetString(PyExc_TypeError, "read() did not give a str");
            return {};
        }
        return load(st, yaml.get(), f, loader);
    }
    // Reading ran the codec, which may be Python code.
    if (st->yaml_pins.holds()) {
        yaml::Loaded loaded{st->datetime, st->nan_value.get(), st->line_separator.get(), st->paragraph_separator.get()};
        Ref document;
        yaml::Outcome o = yaml::read(loaded, text.get(), &document);
        if (o == yaml::Outcome::Done) return document;
        if (o == yaml::Outcome::Failed) return {};
    }
    return load_text(st, yaml.get(), f, text.get(), loader);
}

Ref dict_read_yaml(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* obj = a[1];
    PyObject* mode = a[2];
    PyObject* encoding = a[3];
    PyObject* loader = a[4];
    Ref file = call_kw(st->open.get(), st->kw_encoding.get(), obj, mode, encoding);
    if (!file) return {};
    return with_block(st->with_names, file.get(), [&](PyObject* f) { return read_file(st, f, mode, loader); });
}

}  // namespace

const Operation kDictReadYaml{
    "期望从 yaml 文件中读取 json 数据",
    {"_dict_read_yaml", "DictBase._dict_read_yaml", kReadYamlDoc},
    {{"cls"},
     {"obj"},
     {"mode", str_default("r")},
     {"encoding", str_default("utf-8")},
     {"loader", global_default("yaml.FullLoader")},
     except_result_param},
    dict_read_yaml,
};

namespace {

constexpr const char* kWriteYamlDoc =
    "DictBase._dict_write_yaml(cls, obj, path, mode='w', default_style='', default_flow_style=False, "
    "canonical=False, indent=2, allow_unicode=True, encoding='utf-8', sort_keys=False, "
    "except_result='valkin_except_result')\n"
    "将字典对象写入 YAML 文件。\n"
    "\n"
    "参数:\n"
    "- obj: 要写入的字典对象。\n"
    "- path: 目标文件的路径。\n"
    "- mode: 文件打开模式，默认为 'w'（写入模式）。\n"
    "- default_style: YAML 输出的默认样式，默认为空字符串。\n"
    "- default_flow_style: 控制 YAML 输出的流样式，默认为 False（块样式）。\n"
    "- canonical: 是否使用规范化的 YAML 格式，默认为 False。\n"
    "- indent: 缩进空格数，默认为 2。\n"
    "- allow_unicode: 是否允许 Unicode 字符，默认为 True。\n"
    "- encoding: 文件编码，默认为 'utf-8'。\n"
    "- sort_keys: 是否对字典键进行排序，默认为 False。\n"
    "- except_result: 异常处理结果，默认为 None。\n"
    "\n"
    "返回值:\n"
    "无返回值。";

Ref dict_write_yaml(Function* self, PyObject* const* a) {
    State* st = state(self);
    PyObject* obj = a[1];
    PyObject* path = a[2];
    PyObject* mode = a[3];
    PyObject* encoding = a[9];
    bool declined = false;
    Ref text = render_yaml(st, obj, {a[4], a[5], a[6], a[7], a[8], a[10]}, &declined);
    if (!text && !declined) return {};
    if (!text) {
        Ref yaml = st->env.lookup(st->n_yaml.get());
        if (!yaml) return {};
        Ref dump = getattr(yaml.get(), st->n_dump.get());
        if (!dump) return {};
        Ref buffer = call(st->string_io.get());
        if (!buffer) return {};
        if (!call_kw(dump.get(), st->kw_dump.get(), obj, buffer.get(), a[4], a[5], a[6], a[7], a[8], encoding,
                     a[10])) {
            return {};
        }
        text = call_method(buffer.get(), st->n_getvalue.get());
        if (!text) return {};
        if (!PyUnicode_Check(text.get())) return fail(PyExc_TypeError, "YAML 渲染结果不是文本");
    }
    // The text must encode before the file is touched; open() itself judges
    // an encoding that is not a str. A text rendered natively was decoded
    // from the UTF-8 the renderer wrote: it encodes in UTF-8.
    bool utf8 = !declined && PyUnicode_CheckExact(encoding) && PyUnicode_EqualToUTF8(encoding, "utf-8");
    if (PyUnicode_Check(encoding) && !utf8) {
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

}  // namespace

const Operation kDictWriteYaml{
    "期望将 json 写入 yaml 文件",
    {"_dict_write_yaml", "DictBase._dict_write_yaml", kWriteYamlDoc},
    {{"cls"},
     {"obj"},
     {"path"},
     {"mode", str_default("w")},
     {"default_style", str_default("")},
     {"default_flow_style", false_default},
     {"canonical", false_default},
     {"indent", int_default(2)},
     {"allow_unicode", true_default},
     {"encoding", str_default("utf-8")},
     {"sort_keys", false_default},
     except_result_param},
    dict_write_yaml,
};

// ---- the reader's pins --------------------------------------------------------------

bool pin_yaml(State* st) {
    st->text_io_wrapper = import_from("io", "TextIOWrapper");
    if (!st->text_io_wrapper) return false;
    PinBuilder pin(st->env, st->yaml_pins);
    PyObject* yaml = pin.global("yaml");
    pin.require(yaml == st->yaml.get());
    pin.attr(yaml, "load");
    const char* names[] = {"FullLoader", "SafeLoader", "Loader", "UnsafeLoader"};
    PyObject* nan = nullptr;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        PyObject* loader = pin.attr(yaml, names[i]);
        if (loader == nullptr || !PyType_Check(loader)) {
            pin.require(false);
            break;
        }
        st->loaders[i] = borrow(loader);
        // Every class of the loader but `object`, with the constructors',
        // resolvers', escapes' and booleans' tables.
        pin.classes(loader);
        PyObject* found = pin.attr(loader, "nan_value");
        pin.require(found != nullptr && PyFloat_CheckExact(found) && (nan == nullptr || found == nan));
        if (nan == nullptr) nan = found;
        PyObject* escapes = pin.attr(loader, "ESCAPE_REPLACEMENTS");
        for (auto [code, slot, text] : {std::tuple{"L", &st->line_separator, "\u2028"},
                                        std::tuple{"P", &st->paragraph_separator, "\u2029"}}) {
            PyObject* value = escapes != nullptr && PyDict_CheckExact(escapes) ? PyDict_GetItemString(escapes, code) : nullptr;
            pin.require(value != nullptr && PyUnicode_CheckExact(value) && PyUnicode_EqualToUTF8(value, text) &&
                        (!*slot || slot->get() == value));
            if (value != nullptr && !*slot) *slot = borrow(value);
        }
        PyObject* paths = pin.attr(loader, "yaml_path_resolvers");
        pin.require(paths != nullptr && PyDict_CheckExact(paths) && PyDict_GET_SIZE(paths) == 0);
    }
    // What the constructors reach in their module: datetime's types for
    // timestamps, the Hashable test of keys.
    PyObject* timestamp = pin.attr(st->loaders[0].get(), "construct_yaml_timestamp");
    PyObject* datetime = pin.global_of(timestamp, "datetime");
    for (const char* name : {"date", "datetime", "timedelta", "timezone"}) pin.attr(datetime, name);
    PyObject* mapping = pin.attr(st->loaders[0].get(), "construct_mapping");
    PyObject* collections = pin.global_of(mapping, "collections");
    pin.attr(pin.attr(collections, "abc"), "Hashable");
    st->nan_value = borrow(nan);
    return pin.finish();
}

}  // namespace valkin::docpath
