// The schema check of xqraid apply: the keywords of JSON Schema that the published schema uses, each
// failure told with the path of its field and, in words, what the field should be.
#include <algorithm>
#include <cctype>
#include <iterator>

#include <fmt/format.h>

#include "apply_file.h"
#include "apply_schema_text.h"

namespace xqraid {

namespace {

// The order of the tests matters: is_number() also holds for integers, so the integer test has to
// come first or "integer" would not be returned for a number.
std::string TypeOf(const Json &value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "boolean";
    if (value.is_number_integer()) return "integer";
    if (value.is_number()) return "number";
    if (value.is_string()) return "string";
    if (value.is_array()) return "array";
    return "object";
}

// The words for a JSON type in a message.
std::string TypeWords(const std::string &type) {
    if (type == "integer") return "a whole number";
    if (type == "number") return "a number";
    if (type == "string") return "a text";
    if (type == "boolean") return "true or false";
    if (type == "array") return "a list";
    if (type == "object") return "a mapping";
    // Every name not listed above ends here, so a type newly used in the schema needs its own line
    // or messages will call it null.
    return "null";
}

// An integer is accepted where the schema asks for a number, but a value held as floating point is
// not accepted where it asks for an integer.
bool HasType(const Json &value, const std::string &type) {
    const std::string actual = TypeOf(value);
    return actual == type || (type == "number" && actual == "integer");
}

// Gives a value as compact JSON of at most 40 characters: a text of 41 is cut to its first 37 plus
// three dots. Dumping as ASCII means the cut cannot split a UTF-8 sequence, and the replace
// handler keeps invalid UTF-8 from throwing while a message is being made.
std::string Shown(const Json &value) {
    const std::string text = value.dump(-1, ' ', true, Json::error_handler_t::replace);
    return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

// "all", or a number with a unit: ^(all|[0-9]+(\.[0-9]+)? ?(B|kB|KB|MB|GB|TB|KiB|MiB|GiB|TiB))$
bool SizeText(const std::string &text) {
    // Reads left to right with i as the position. For "1.5 TB" the digits end at 1, the fraction
    // runs from 2 to 3, the space moves i to 4, and "TB" is left to look up.
    if (text == "all") return true;
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // At least one digit must come before the point, so ".5 GB" is refused here, as is an empty
    // text.
    if (i == 0) return false;
    if (i < text.size() && text[i] == '.') {
        const size_t fraction = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        // A point needs a digit after it: "1.GB" leaves i where the fraction began.
        if (i == fraction) return false;
    }
    // Skips one space at most; a second one stays in the rest and matches no unit.
    if (i < text.size() && text[i] == ' ') ++i;
    static const char *const kUnits[] = {"B", "kB", "KB", "MB", "GB", "TB", "KiB", "MiB", "GiB", "TiB"};
    // The whole rest must equal a unit, case included, so "10" (empty rest), "10 gb" and "10 GB "
    // all fail. substr returns a std::string, which makes the comparison one of content and not of
    // pointers.
    return std::find(std::begin(kUnits), std::end(kUnits), text.substr(i)) != std::end(kUnits);
}

// The patterns the schema uses, each with the matcher that reads it (the schema's text is the
// published one, so a pattern is matched the same way by any validator of JSON Schema).
struct KnownPattern {
    const char *pattern;
    bool (*matches)(const std::string &text);
};
// Looked up by the exact text of the pattern. When a pattern in the schema changes, its entry here
// must change with it, along with the matcher; otherwise CheckText reports the pattern as unknown.
constexpr KnownPattern kPatterns[] = {
    {"^(all|[0-9]+(\\.[0-9]+)? ?(B|kB|KB|MB|GB|TB|KiB|MiB|GiB|TiB))$", SizeText},
};

// Walks schema and value together: Check handles the keywords that fit any value, then hands over
// to the method for the value's kind, which calls Check again for entries, fields or branches. It
// keeps no state between calls; problems gather in the caller's list.
class Checker {
public:
    explicit Checker(const Json &root) : m_Root(root) {}

    // The path grows on the way down, as in "$.name[0]". A failed type, const or enum ends the
    // check of this value, so one mistake does not bring a string of follow-up messages.
    void Check(const Json &schema, const Json &value, const std::string &path, std::vector<FieldProblem> &out) const {
        if (out.size() > kMostProblems) return;
        if (schema.contains("$ref")) {
            const std::string ref = schema["$ref"].get<std::string>();
            const std::string prefix = "#/$defs/";
            // rfind from position 0 is a test for the prefix, and it must come first: only then is
            // what follows the prefix a name to look up in $defs.
            if (ref.rfind(prefix, 0) != 0 || !m_Root["$defs"].contains(ref.substr(prefix.size())))
                return out.push_back({path, fmt::format("the schema's reference {} is unknown", ref)});
            // Does not return afterwards: keywords standing beside $ref in the same schema apply
            // as well.
            Check(m_Root["$defs"][ref.substr(prefix.size())], value, path, out);
        }
        if (schema.contains("type")) {
            // "type" may be one name or a list of them, and matching one is enough. For ["string",
            // "null"] the value 5 gives "a whole number, where a text or null belongs".
            std::vector<std::string> types;
            if (schema["type"].is_array())
                for (const Json &type : schema["type"]) types.push_back(type.get<std::string>());
            else
                types.push_back(schema["type"].get<std::string>());
            bool matches = false;
            std::vector<std::string> words;
            for (const std::string &type : types) {
                matches = matches || HasType(value, type);
                words.push_back(TypeWords(type));
            }
            if (!matches)
                return out.push_back(
                    {path, fmt::format("{}, where {} belongs", TypeWords(TypeOf(value)), fmt::join(words, " or "))});
        }
        if (schema.contains("const") && value != schema["const"])
            return out.push_back({path, fmt::format("{}, not {}", Shown(value), Shown(schema["const"]))});
        if (schema.contains("enum")) {
            bool known = false;
            std::vector<std::string> names;
            for (const Json &allowed : schema["enum"]) {
                known = known || allowed == value;
                // Texts are listed without JSON quotes; other values are shown as JSON.
                names.push_back(allowed.is_string() ? allowed.get<std::string>() : Shown(allowed));
            }
            if (!known)
                return out.push_back({path, fmt::format("{} is not one of {}", Shown(value), fmt::join(names, ", "))});
        }
        // Keywords for one kind of value say nothing about the others: without a "type", a
        // minLength does not refuse a number.
        if (value.is_number()) CheckNumber(schema, value, path, out);
        if (value.is_string()) CheckText(schema, value.get<std::string>(), path, out);
        if (value.is_array()) CheckList(schema, value, path, out);
        if (value.is_object()) CheckMapping(schema, value, path, out);
        CheckAlternatives(schema, value, path, out);
    }

private:
    void CheckNumber(const Json &schema, const Json &value, const std::string &path,
                     std::vector<FieldProblem> &out) const {
        // Both bounds are inclusive: with a minimum of 1, the value 1 passes and 0 is reported.
        const double number = value.get<double>();
        if (schema.contains("minimum") && number < schema["minimum"].get<double>())
            out.push_back({path, fmt::format("{} is below the least, {}", Shown(value), Shown(schema["minimum"]))});
        if (schema.contains("maximum") && number > schema["maximum"].get<double>())
            out.push_back({path, fmt::format("{} is above the most, {}", Shown(value), Shown(schema["maximum"]))});
    }

    void CheckText(const Json &schema, const std::string &text, const std::string &path,
                   std::vector<FieldProblem> &out) const {
        // Does not return, so a text that is too short is still held against the pattern and can
        // give two problems; one that is too long stops below.
        if (schema.contains("minLength") && text.size() < schema["minLength"].get<size_t>())
            out.push_back({path, text.empty() ? "an empty text"
                                              : fmt::format("shorter than {} characters", Shown(schema["minLength"]))});
        if (schema.contains("maxLength") && text.size() > schema["maxLength"].get<size_t>())
            return out.push_back({path, fmt::format("{} characters, more than the {} it takes", text.size(),
                                                    Shown(schema["maxLength"]))});
        if (!schema.contains("pattern")) return;
        const std::string pattern = schema["pattern"].get<std::string>();
        const auto known = std::find_if(std::begin(kPatterns), std::end(kPatterns),
                                        [&](const KnownPattern &each) { return pattern == each.pattern; });
        // A pattern without a matcher is reported as a problem, so the text does not pass
        // unchecked.
        if (known == std::end(kPatterns))
            return out.push_back({path, fmt::format("the schema's pattern {} is unknown", pattern)});
        if (!known->matches(text))
            out.push_back(
                {path,
                 fmt::format("'{}' is not of the form it takes{}", Escaped(text),
                             schema.contains("description") ? ": " + schema["description"].get<std::string>() : "")});
    }

    void CheckList(const Json &schema, const Json &list, const std::string &path,
                   std::vector<FieldProblem> &out) const {
        // A wrong number of entries does not stop the check; the entries present are still checked
        // one by one.
        if (schema.contains("minItems") && list.size() < schema["minItems"].get<size_t>())
            out.push_back({path, list.empty() ? "an empty list"
                                              : fmt::format("{} entries, fewer than {}", list.size(),
                                                            Shown(schema["minItems"]))});
        if (schema.contains("maxItems") && list.size() > schema["maxItems"].get<size_t>())
            out.push_back(
                {path, fmt::format("{} entries, more than the {} it takes", list.size(), Shown(schema["maxItems"]))});
        if (schema.contains("items"))
            for (size_t i = 0; i < list.size() && out.size() <= kMostProblems; ++i)
                Check(schema["items"], list[i], fmt::format("{}[{}]", path, i), out);
    }

    void CheckMapping(const Json &schema, const Json &mapping, const std::string &path,
                      std::vector<FieldProblem> &out) const {
        // A named object, so that the reference below can bind to it or to the schema's own
        // properties without a copy.
        const Json empty = Json::object();
        const Json &properties = schema.contains("properties") ? schema["properties"] : empty;
        // Only the presence of the key counts here; a null value satisfies it and is left to the
        // field's own schema. The problem carries the path of the absent field, not of the
        // mapping.
        if (schema.contains("required"))
            for (const Json &key : schema["required"])
                if (!mapping.contains(key.get<std::string>()))
                    out.push_back(
                        {fmt::format("{}.{}", path, PathKey(key.get<std::string>())), "missing (it is required)"});
        if (schema.contains("minProperties") && mapping.size() < schema["minProperties"].get<size_t>())
            out.push_back({path, "an empty mapping"});
        for (const auto &[key, value] : mapping.items()) {
            if (out.size() > kMostProblems) return;
            const std::string at = fmt::format("{}.{}", path, PathKey(key));
            // A key without an entry in properties is refused only when additionalProperties is
            // exactly false; otherwise it is passed over.
            if (properties.contains(key)) {
                Check(properties[key], value, at, out);
            } else if (schema.contains("additionalProperties") && schema["additionalProperties"] == false) {
                std::vector<std::string> known;
                // The $schema key is left out of the suggestions, though it is accepted where
                // properties lists it.
                for (const auto &[name, unused] : properties.items())
                    if (name != "$schema") known.push_back(name);
                out.push_back({at, fmt::format("unknown field (known here: {})", fmt::join(known, ", "))});
            }
        }
    }

    // anyOf: at least one branch; oneOf: exactly one. A branch's title says what it stands for.
    void CheckAlternatives(const Json &schema, const Json &value, const std::string &path,
                           std::vector<FieldProblem> &out) const {
        for (const char *keyword : {"anyOf", "oneOf"}) {
            if (!schema.contains(keyword)) continue;
            size_t matching = 0;
            std::vector<std::string> titles;
            for (const Json &branch : schema[keyword]) {
                // Each branch gets its own list, since a branch that fails is no problem in itself
                // when another fits. Only the count of fitting branches goes on; the details of
                // the failed ones are dropped.
                std::vector<FieldProblem> problems;
                Check(branch, value, path, problems);
                if (problems.empty()) ++matching;
                titles.push_back(branch.value("title", "another form"));
            }
            const bool one = std::string(keyword) == "oneOf";
            // Branches that only require a field each: the mapping names one of those fields.
            bool onlyRequired = value.is_object();
            // Size 2 means the branch holds title and required and nothing else. One more keyword
            // in any branch, such as properties, turns this off, and the general wording below is
            // used.
            for (const Json &branch : schema[keyword])
                onlyRequired =
                    onlyRequired && branch.contains("required") && branch.size() == 2 && branch.contains("title");
            // With titles "a" and "b" and neither field given, this says "give a or b", which is
            // clearer than showing the whole mapping.
            if (onlyRequired && matching == 0)
                out.push_back({path, fmt::format("give {}", fmt::join(titles, " or "))});
            else if (onlyRequired && matching > 1)
                out.push_back({path, fmt::format("give {}, not both", fmt::join(titles, " or "))});
            else if (matching == 0)
                out.push_back({path, fmt::format("{}, where {} belongs", Shown(value), fmt::join(titles, " or "))});
            else if (one && matching > 1)
                out.push_back({path, fmt::format("gives more than one of {}: give one", fmt::join(titles, ", "))});
        }
    }

    // A reference, not a copy: the root schema must outlive the Checker. $ref is resolved against
    // it however deep the check has gone.
    const Json &m_Root;
};

}  // namespace

// An empty result means the document fits. The schema goes in twice, as the root for references
// and as the schema of the top value, whose path is "$".
std::vector<FieldProblem> SchemaProblems(const Json &schema, const Json &document) {
    std::vector<FieldProblem> problems;
    Checker(schema).Check(schema, document, "$", problems);
    return problems;
}

// Parsed on the first call and kept until the program ends, so callers may hold the reference.
// Text that is not valid JSON would throw from that first call.
const Json &ApplySchema() {
    static const Json schema = Json::parse(kApplySchemaText);
    return schema;
}

}  // namespace xqraid
