// Reading one TOML table key by key, with every problem put in words: the
// file, line and column, where in the configuration, the key, and what was
// expected there. Keys nobody asked for are reported as unknown, so that a
// misspelt key is never silently ignored.
#ifndef KOVLYN_GATEWAY_TOML_SECTION_H
#define KOVLYN_GATEWAY_TOML_SECTION_H

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace kovgw {

// "FILE:LINE:COLUMN" of a place in the file.
std::string Where(const std::string &file, const toml::source_region &src);
// A node as the user wrote it: "the string \"fast\"", "the integer 64", "a table".
std::string Describe(const toml::node &n);

// The keys of one table, read with their types and ranges checked; keys
// nobody asked for are reported as unknown (a misspelt key must not be ignored).
class Section {
public:
    Section(const toml::table &table, std::string label, const std::string &file, std::vector<std::string> &errors)
        : table_(table), label_(std::move(label)), file_(file), errors_(errors)
    {
    }

    const std::string &label() const { return label_; }
    std::string where() const { return Where(file_, table_.source()); }

    void Error(const toml::node &at, const std::string &key, const std::string &expected)
    {
        errors_.push_back(fmt::format("{}: {}: key '{}': expected {}, found {}", Where(file_, at.source()), label_,
                                      key, expected, Describe(at)));
    }
    void Missing(const std::string &key, const std::string &expected)
    {
        errors_.push_back(
            fmt::format("{}: {}: missing key '{}': expected {}", where(), label_, key, expected));
    }
    void Problem(const std::string &where, const std::string &text)
    {
        errors_.push_back(fmt::format("{}: {}: {}", where, label_, text));
    }

    const toml::node *Get(const std::string &key)
    {
        known_.insert(key);
        return table_.get(key);
    }

    bool Str(const std::string &key, std::string &out, bool required, const std::string &expected = "a string")
    {
        const toml::node *n = Get(key);
        if (!n) {
            if (required)
                Missing(key, expected);
            return false;
        }
        if (const auto *s = n->as_string()) {
            if (!s->get().empty()) {
                out = s->get();
                return true;
            }
        }
        Error(*n, key, expected == "a string" ? "a non-empty string" : expected);
        return false;
    }

    template <typename T> bool Int(const std::string &key, T &out, long long lo, long long hi, bool required = false)
    {
        const std::string expected = fmt::format("an integer {}..{}", lo, hi);
        const toml::node *n = Get(key);
        if (!n) {
            if (required)
                Missing(key, expected);
            return false;
        }
        const auto *i = n->as_integer();
        if (!i || i->get() < lo || i->get() > hi) {
            Error(*n, key, expected);
            return false;
        }
        out = static_cast<T>(i->get());
        return true;
    }

    bool Number(const std::string &key, double &out)
    {
        const toml::node *n = Get(key);
        if (!n)
            return false;
        if (const auto *i = n->as_integer()) {
            out = static_cast<double>(i->get());
            return true;
        }
        if (const auto *f = n->as_floating_point()) {
            out = f->get();
            return true;
        }
        Error(*n, key, "a number");
        return false;
    }

    bool Bool(const std::string &key, bool &out)
    {
        const toml::node *n = Get(key);
        if (!n)
            return false;
        if (const auto *b = n->as_boolean()) {
            out = b->get();
            return true;
        }
        Error(*n, key, "true or false");
        return false;
    }

    // One of `choices`.
    bool Choice(const std::string &key, std::string &out, const std::vector<std::string> &choices)
    {
        const toml::node *n = Get(key);
        if (!n)
            return false;
        const auto *s = n->as_string();
        if (s && std::find(choices.begin(), choices.end(), s->get()) != choices.end()) {
            out = s->get();
            return true;
        }
        std::string list;
        for (const std::string &c : choices)
            list += (list.empty() ? "" : ", ") + ("\"" + c + "\"");
        Error(*n, key, "one of " + list);
        return false;
    }

    // The unknown keys, once everything known was read.
    void Finish()
    {
        for (const auto &[key, node] : table_) {
            const std::string k(key.str());
            if (!known_.count(k))
                errors_.push_back(fmt::format("{}: {}: unknown key '{}'", Where(file_, key.source()), label_, k));
        }
    }

private:
    const toml::table &table_;
    std::string label_;
    const std::string &file_;
    std::vector<std::string> &errors_;
    std::set<std::string> known_;
};

// The table under `key`, or null (an error when it is there but no table).
const toml::table *SubTable(Section &parent, const std::string &key);

} // namespace kovgw

#endif
