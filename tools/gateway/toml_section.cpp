/*
 * Formats source positions and found values for configuration errors, and fetches a sub-table
 * through a Section.
 */
#include "toml_section.h"

#include <fmt/format.h>

namespace kovgw {

std::string Where(const std::string &file, const toml::source_region &src)
{
    return fmt::format("{}:{}:{}", file, src.begin.line, src.begin.column);
}

std::string Describe(const toml::node &n)
{
    if (const auto *s = n.as_string())
        return fmt::format("the string \"{}\"", s->get());
    if (const auto *i = n.as_integer())
        return fmt::format("the integer {}", i->get());
    if (const auto *f = n.as_floating_point())
        return fmt::format("the number {}", f->get());
    if (const auto *b = n.as_boolean())
        return b->get() ? "true" : "false";
    if (n.is_table())
        return "a table";
    if (n.is_array())
        return "an array";
    return "a date or time";
}

// Get records the key as known even when it is absent or not a table, so Finish never also reports
// it as unknown; both cases return null.
const toml::table *SubTable(Section &parent, const std::string &key)
{
    const toml::node *n = parent.Get(key);
    if (!n)
        return nullptr;
    if (!n->is_table()) {
        parent.Error(*n, key, "a table ([" + key + "])");
        return nullptr;
    }
    return n->as_table();
}

} // namespace kovgw
