// The Modbus register map: which point each coil, discrete input, holding
// register and input register stands for, and how values become register
// words (a float takes two, in the configured word order).
#ifndef KOVLYN_GATEWAY_MODBUS_MAP_H
#define KOVLYN_GATEWAY_MODBUS_MAP_H

#include <cstdint>
#include <vector>

#include "config.h"
#include "values.h"

namespace kovgw {

enum ModbusTable { kCoils = 0, kDiscreteInputs = 1, kHoldingRegisters = 2, kInputRegisters = 3 };

struct MapSlot {
    int32_t point = -1; // configured point, -1: nothing mapped
    int part = 0;       // a float's register: 0 its first, 1 its second
};

class ModbusMap {
public:
    explicit ModbusMap(const GatewayConfig &config);
    MapSlot At(ModbusTable table, int address) const;
    // The register (or bit) at `part` of a value of point `p`.
    uint16_t Word(const PointConfig &p, const kovhost::Value &v, int part) const;
    // A float from its two registers as they are in the map (first, second).
    float Float(uint16_t first, uint16_t second) const;

private:
    std::vector<MapSlot> tables_[4];
    bool highFirst_;
};

} // namespace kovgw

#endif
