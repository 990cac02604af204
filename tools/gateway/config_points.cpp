// The second stage of loading: every point address parsed (13-column texts by
// the driver, conventional forms by the host library) and
// the Modbus map checked for addresses used twice.
#include "config.h"

#include <map>

#include <fmt/format.h>

#include "points.h"

namespace kovgw {

namespace {

const char *KindName(kovhost::PointKind kind)
{
    return kind == kovhost::PointKind::Bit ? "bit" : kind == kovhost::PointKind::Float ? "float" : "word";
}

} // namespace

bool ResolvePoints(kovhost::Driver &driver, GatewayConfig &c, std::vector<std::string> &errors)
{
    using kovhost::PointKind;
    // Modbus tables: holding registers and coils are read and written; input
    // registers and discrete inputs hold read-only points.
    std::map<std::pair<int, int>, std::string> used; // (table, address) -> point name
    for (PointConfig &p : c.points) {
        const PointKind kind = !p.kind ? kovhost::GuessKind(p.address)
                               : *p.kind == "bit" ? PointKind::Bit
                               : *p.kind == "float" ? PointKind::Float
                                                    : PointKind::Word;
        if (kovhost::LooksConventional(p.address)) {
            // The form fixes the kind (a bit with '/', a float in file type F); the
            // driver's columns cannot spell every station, so it is not asked.
            std::string error;
            if (!p.station || !kovhost::ParseConventional(p.address, *p.station, 1, p.point, error)) {
                errors.push_back(fmt::format("{}: point '{}': address rejected: {}", p.where, p.name,
                                             p.station ? error : "no station"));
                continue;
            }
            if (p.kind && p.point.kind != kind) {
                errors.push_back(fmt::format("{}: point '{}': address \"{}\" is a {}, not the {} 'kind' says", p.where,
                                             p.name, p.address, KindName(p.point.kind), *p.kind));
                continue;
            }
            p.point.text = kovhost::StationText(*p.station) + " " + p.address;
        } else if (driver.ParsePoint(p.address, kind, 1, p.point) != KOV_OK) {
            const kovhost::Diagnosis d = kovhost::DiagnoseAddress(p.address, kind);
            errors.push_back(fmt::format("{}: point '{}': address \"{}\" rejected: {}", p.where, p.name, p.address,
                                         d.ok ? "the driver refuses it" : d.problem));
            continue;
        } else {
            p.point.text = p.address;
        }
        const bool bit = p.point.kind == PointKind::Bit;
        const bool real = p.point.kind == PointKind::Float;
        if (bit && p.reg)
            errors.push_back(fmt::format("{}: point '{}': a bit maps to a coil: use 'coil', not 'register'", p.where, p.name));
        if (!bit && p.coil)
            errors.push_back(fmt::format("{}: point '{}': a {} maps to registers: use 'register', not 'coil'", p.where,
                                         p.name, real ? "float" : "word"));
        if (!c.modbus.enabled || (bit ? !p.coil : !p.reg))
            continue;
        const int table = (bit ? 0 : 2) + (p.readOnly ? 1 : 0);
        const int first = bit ? *p.coil : *p.reg;
        const int n = real ? 2 : 1;
        if (first + n - 1 > 65535)
            errors.push_back(fmt::format("{}: point '{}': a float takes two registers, {} is the last", p.where, p.name, first));
        for (int a = first; a < first + n && a <= 65535; ++a) {
            auto [it, fresh] = used.emplace(std::make_pair(table, a), p.name);
            if (!fresh) {
                static const char *const tables[] = {"coil", "discrete input", "holding register", "input register"};
                errors.push_back(fmt::format("{}: point '{}': {} {} is already mapped to point '{}'", p.where, p.name,
                                             tables[table], a, it->second));
                break;
            }
        }
    }
    return errors.empty();
}

} // namespace kovgw
