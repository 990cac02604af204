/*
 * Holds a PLC's data files, each keyed by section and file number. Each file is a flat vector of
 * 16-bit words, with a fixed number of words per element taken from the section's info. ReadWords,
 * WriteWords and WriteBits serve protocol requests: they take a LogicalAddress and return a status
 * code instead of throwing. Word, Bit and Real take text addresses that are parsed through WordRef
 * and throw on bad input. Demo builds a populated sample table.
 */
#include "plc3sim/table.h"

#include <algorithm>
#include <stdexcept>

namespace plc3sim {

// Re-adding a file with the same letter and number reuses the entry, and resize keeps its existing
// words. For example, N7 with 10 elements re-added with 20 elements keeps its first 10 words and
// appends zeros. An unknown letter throws invalid_argument.
DataFile& DataTable::AddFile(char letter, uint16_t number, uint32_t elements) {
    const SectionInfo* info = SectionByLetter(letter);
    if (!info) throw std::invalid_argument(std::string("unknown file type letter '") + letter + "'");
    DataFile& f = files_[{info->section, number}];
    f.letter = info->letter;
    f.section = info->section;
    f.number = number;
    f.elements = elements;
    f.wordsPerElement = info->wordsPerElement;
    f.words.resize(size_t(elements) * info->wordsPerElement, 0);
    return f;
}

// An unknown letter or a missing file is silently ignored.
void DataTable::RemoveFile(char letter, uint16_t number) {
    if (const SectionInfo* info = SectionByLetter(letter)) files_.erase({info->section, number});
}

DataFile* DataTable::Find(uint8_t section, uint16_t number) {
    auto it = files_.find({section, number});
    return it == files_.end() ? nullptr : &it->second;
}

const DataFile* DataTable::Find(uint8_t section, uint16_t number) const {
    auto it = files_.find({section, number});
    return it == files_.end() ? nullptr : &it->second;
}

DataFile* DataTable::Find(char letter, uint16_t number) {
    const SectionInfo* info = SectionByLetter(letter);
    return info ? Find(info->section, number) : nullptr;
}

const DataFile* DataTable::Find(char letter, uint16_t number) const {
    const SectionInfo* info = SectionByLetter(letter);
    return info ? Find(info->section, number) : nullptr;
}

std::vector<const DataFile*> DataTable::Files() const {
    std::vector<const DataFile*> out;
    for (const auto& kv : files_) out.push_back(&kv.second);
    return out;
}

// Returns -1 when the element or the sub-element is out of range, and otherwise the flat word
// index. For example, in a file with 3 words per element, element 2 sub-element 1 gives 2*3+1 = 7.
long DataTable::WordIndex(const DataFile& file, uint16_t element, uint8_t sub) const {
    if (element >= file.elements || sub >= file.wordsPerElement) return -1;
    return long(element) * file.wordsPerElement + sub;
}

// The read may run across element boundaries; only the end of the whole file limits it. For
// example, in N7 with 1000 words, starting at element 998 with count 3 needs 1001 words and fails.
// out is cleared first, so it is empty on any failure.
uint8_t DataTable::ReadWords(const LogicalAddress& start, size_t count, std::vector<uint16_t>& out) const {
    out.clear();
    const DataFile* f = Find(start.section, start.file);
    if (!f) return kStsAddressProblem;
    const long first = WordIndex(*f, start.element, start.HasSubElement() ? start.subElement : 0);
    if (first < 0 || size_t(first) + count > f->words.size()) return kStsAddressProblem;
    out.assign(f->words.begin() + first, f->words.begin() + first + long(count));
    return kStsOk;
}

// The whole range is checked before any copy, so a failed write changes nothing.
uint8_t DataTable::WriteWords(const LogicalAddress& start, const std::vector<uint16_t>& words) {
    DataFile* f = Find(start.section, start.file);
    if (!f) return kStsAddressProblem;
    const long first = WordIndex(*f, start.element, start.HasSubElement() ? start.subElement : 0);
    if (first < 0 || size_t(first) + words.size() > f->words.size()) return kStsAddressProblem;
    std::copy(words.begin(), words.end(), f->words.begin() + first);
    return kStsOk;
}

// The set mask is applied before the reset mask, so a bit present in both ends up cleared. For
// example, word 0x00F0 with set 0x000F and reset 0x0011 gives 0x00FF & ~0x0011 = 0x00EE.
uint8_t DataTable::WriteBits(const LogicalAddress& address, uint16_t setMask, uint16_t resetMask) {
    DataFile* f = Find(address.section, address.file);
    if (!f) return kStsAddressProblem;
    const long i = WordIndex(*f, address.element, address.HasSubElement() ? address.subElement : 0);
    if (i < 0) return kStsAddressProblem;
    f->words[size_t(i)] = static_cast<uint16_t>((f->words[size_t(i)] | setMask) & ~resetMask);
    return kStsOk;
}

// The returned reference points into the file's word vector. Any bit number from the text is
// reported only through bit, and it stays untouched when bit is null.
uint16_t& DataTable::WordRef(const std::string& address, int* bit) {
    const TextAddress t = ParseTextAddress(address);
    DataFile* f = Find(t.letter, t.file);
    if (!f) throw std::out_of_range("no file " + std::string(1, t.letter) + std::to_string(t.file));
    const long i = WordIndex(*f, t.element, t.subElement);
    if (i < 0) throw std::out_of_range("no element " + address + " (file " + f->Name() + " has " +
                                       std::to_string(f->elements) + " elements)");
    if (bit) *bit = t.bit;
    return f->words[size_t(i)];
}

// const_cast lets the const readers reuse WordRef, and they only read through the reference.
uint16_t DataTable::Word(const std::string& address) const {
    return const_cast<DataTable*>(this)->WordRef(address, nullptr);
}

void DataTable::SetWord(const std::string& address, uint16_t value) { WordRef(address, nullptr) = value; }

// bit starts at -1 so that an address without a bit number is detected and rejected.
bool DataTable::Bit(const std::string& address) const {
    int bit = -1;
    const uint16_t w = const_cast<DataTable*>(this)->WordRef(address, &bit);
    if (bit < 0) throw std::invalid_argument("no bit number in '" + address + "'");
    return (w >> bit) & 1;
}

void DataTable::SetBit(const std::string& address, bool value) {
    int bit = -1;
    uint16_t& w = WordRef(address, &bit);
    if (bit < 0) throw std::invalid_argument("no bit number in '" + address + "'");
    w = static_cast<uint16_t>(value ? (w | (1u << bit)) : (w & ~(1u << bit)));
}

// A float takes two words. word0 comes from the address as written, and word1 comes from
// sub-element 1 of the same element, rebuilt from the parsed letter, file and element.
float DataTable::Real(const std::string& address) const {
    const TextAddress t = ParseTextAddress(address);
    if (t.letter != 'F') throw std::invalid_argument("'" + address + "' is not in a float file");
    const uint16_t w0 = Word(address);
    const uint16_t w1 = Word(std::string(1, t.letter) + std::to_string(t.file) + ":" + std::to_string(t.element) + ".1");
    return DecodePlc3Float(Plc3Float{w0, w1});
}

void DataTable::SetReal(const std::string& address, float value) {
    const TextAddress t = ParseTextAddress(address);
    if (t.letter != 'F') throw std::invalid_argument("'" + address + "' is not in a float file");
    const Plc3Float f = EncodePlc3Float(value);
    SetWord(address, f.word0);
    SetWord(std::string(1, t.letter) + std::to_string(t.file) + ":" + std::to_string(t.element) + ".1", f.word1);
}

// Fills N7 with each word equal to its index and F8 with element i holding i*1.5. B3 gets one set
// bit per word, cycling through bits 0 to 15. T4 and C5 get preset and accumulated values that
// rise with the element. I1 and O1 are left at zero.
DataTable DataTable::Demo() {
    DataTable t;
    DataFile& n7 = t.AddFile('N', 7, 1000);
    for (uint32_t i = 0; i < n7.elements; ++i) n7.words[i] = static_cast<uint16_t>(i);
    DataFile& f8 = t.AddFile('F', 8, 300);
    for (uint32_t i = 0; i < f8.elements; ++i) {
        const Plc3Float v = EncodePlc3Float(float(i) * 1.5f);
        f8.words[2 * i] = v.word0;
        f8.words[2 * i + 1] = v.word1;
    }
    DataFile& b3 = t.AddFile('B', 3, 64);
    for (uint32_t i = 0; i < b3.elements; ++i) b3.words[i] = static_cast<uint16_t>(1u << (i % 16));
    DataFile& t4 = t.AddFile('T', 4, 20);
    for (uint32_t i = 0; i < t4.elements; ++i) {
        // Each timer element spans three words here, and kPreset and kAccumulated are offsets
        // within that element.
        t4.words[3 * i + kPreset] = static_cast<uint16_t>(100 + 10 * i);
        t4.words[3 * i + kAccumulated] = static_cast<uint16_t>(5 * i);
    }
    DataFile& c5 = t.AddFile('C', 5, 20);
    for (uint32_t i = 0; i < c5.elements; ++i) {
        c5.words[3 * i + kPreset] = static_cast<uint16_t>(50 + i);
        c5.words[3 * i + kAccumulated] = static_cast<uint16_t>(i);
    }
    t.AddFile('I', 1, 64);
    t.AddFile('O', 1, 64);
    return t;
}

}  // namespace plc3sim
