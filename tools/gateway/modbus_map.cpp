/*
 * Lays out the Modbus address space as four 65536-slot tables. Each slot points back to a point's
 * index and part, and the class converts point values to and from 16-bit words. A float fills two
 * consecutive slots, parts 0 and 1. The config chooses which of its halves comes first.
 */
#include "modbus_map.h"

#include <cstring>

namespace kovgw {

ModbusMap::ModbusMap(const GatewayConfig &config) : highFirst_(config.modbus.floatHighWordFirst)
{
    for (auto &t : tables_)
        t.assign(65536, MapSlot{});
    for (size_t i = 0; i < config.points.size(); ++i) {
        const PointConfig &p = config.points[i];
        const bool bit = p.point.kind == kovhost::PointKind::Bit;
        if (bit ? !p.coil : !p.reg)
            continue;
        // A read-only point goes into the table after its writable one.
        const int table = (bit ? kCoils : kHoldingRegisters) + (p.readOnly ? 1 : 0);
        const int first = bit ? *p.coil : *p.reg;
        const int n = p.point.kind == kovhost::PointKind::Float ? 2 : 1;
        // Slots past 65535 are dropped. ResolvePoints reports a float starting at 65535.
        for (int k = 0; k < n && first + k < 65536; ++k)
            tables_[table][static_cast<size_t>(first + k)] = MapSlot{static_cast<int32_t>(i), k};
    }
}

MapSlot ModbusMap::At(ModbusTable table, int address) const
{
    // An out-of-range address gets a default-constructed slot.
    if (address < 0 || address > 65535)
        return MapSlot{};
    return tables_[table][static_cast<size_t>(address)];
}

uint16_t ModbusMap::Word(const PointConfig &p, const kovhost::Value &v, int part) const
{
    if (p.point.kind != kovhost::PointKind::Float)
        return p.point.kind == kovhost::PointKind::Bit ? (v.word & 1u) : v.word;
    uint32_t bits = 0;
    std::memcpy(&bits, &v.real, 4);
    // Part 0 is the high half when highFirst_ is set. For 1.0f, whose bits are 0x3F800000, part 0
    // is 0x3F80 and part 1 is 0x0000; without highFirst_ the halves swap.
    const bool high = (part == 0) == highFirst_;
    return static_cast<uint16_t>(high ? bits >> 16 : bits & 0xFFFFu);
}

float ModbusMap::Float(uint16_t first, uint16_t second) const
{
    // This is the inverse of Word: `first` and `second` are parts 0 and 1, so 0x3F80 and 0x0000
    // give 1.0f when high comes first.
    const uint32_t bits = highFirst_ ? (uint32_t{first} << 16 | second) : (uint32_t{second} << 16 | first);
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace kovgw
