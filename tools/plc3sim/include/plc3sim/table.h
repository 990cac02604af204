// The controller's data table: files by section and number, elements of
// 16-bit words. Timer and counter elements hold three words (control,
// preset, accumulated), float elements two (one Plc3Float).
//
// A word range that starts inside an element walks the words of the file
// consecutively: a 6-word read of T4:0.CTL returns CTL, PRE, ACC of T4:0 and
// then of T4:1; a 2-word read of T4:2.PRE returns T4:2.PRE, T4:2.ACC.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plc3sim/address.h"

namespace plc3sim {

// Status bytes this controller answers with.
constexpr uint8_t kStsOk = 0x00;
constexpr uint8_t kStsIllegalCommand = 0x10;  // illegal command or format
constexpr uint8_t kStsAddressProblem = 0x50;  // file or element does not exist
constexpr uint8_t kStsExtended = 0xF0;        // EXT STS byte follows

struct DataFile {
    char letter = 'N';
    uint8_t section = 5;
    uint16_t number = 0;
    uint32_t elements = 0;
    uint8_t wordsPerElement = 1;
    std::vector<uint16_t> words;
    std::string Name() const { return letter + std::to_string(number); }
};

class DataTable {
public:
    // Creates the file, or resizes it keeping the values it has.
    DataFile& AddFile(char letter, uint16_t number, uint32_t elements);
    void RemoveFile(char letter, uint16_t number);
    DataFile* Find(uint8_t section, uint16_t number);
    const DataFile* Find(uint8_t section, uint16_t number) const;
    DataFile* Find(char letter, uint16_t number);
    const DataFile* Find(char letter, uint16_t number) const;
    std::vector<const DataFile*> Files() const;  // by section, then number

    // Request-level access; each returns a status byte.
    // count words from the address on; on error out is left empty.
    uint8_t ReadWords(const LogicalAddress& start, size_t count, std::vector<uint16_t>& out) const;
    uint8_t WriteWords(const LogicalAddress& start, const std::vector<uint16_t>& words);
    // Sets the set-mask bits, then clears the reset-mask bits (reset wins).
    uint8_t WriteBits(const LogicalAddress& address, uint16_t setMask, uint16_t resetMask);

    // Typed access by text address ("N7:0", "T4:2.ACC", "F8:1", "B3:0/5").
    // Throw std::invalid_argument for bad text, std::out_of_range for a
    // place the table does not have.
    uint16_t Word(const std::string& address) const;
    void SetWord(const std::string& address, uint16_t value);
    bool Bit(const std::string& address) const;
    void SetBit(const std::string& address, bool value);
    float Real(const std::string& address) const;
    void SetReal(const std::string& address, float value);

    // N7:0-999 = n, F8:0-299 = n * 1.5, B3:0-63 = 1 << (n % 16),
    // T4:0-19 PRE = 100 + 10n, ACC = 5n, C5:0-19 PRE = 50 + n, ACC = n,
    // I1:0-63 and O1:0-63 = 0.
    static DataTable Demo();

private:
    // Index of a word, or -1 when the file or element does not exist.
    long WordIndex(const DataFile& file, uint16_t element, uint8_t sub) const;
    uint16_t& WordRef(const std::string& address, int* bit);
    std::map<std::pair<uint8_t, uint16_t>, DataFile> files_;
};

}  // namespace plc3sim
