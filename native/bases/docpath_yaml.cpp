// DictBase: reading and writing YAML files.
//
// The builtin `open` is the one found at import; `yaml` is looked up in the
// module namespace at each call. A write renders the whole document first
// (natively where docpath_yaml_write.cpp can, else by `yaml.dump` into a
// StringIO, which the emitter treats as the text file it stands for),
// checks that the text encodes, and only then opens the file, so a document
// that cannot be represented never truncates the file.
#include "bases/docpath.h"

#include "runtime/text.h"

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

}  // namespace valkin::docpath
