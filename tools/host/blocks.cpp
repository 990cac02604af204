/*
 * Plans block reads: PlanBlocks sorts the single points by station, file type, file and position,
 * then cuts them into runs whose gaps and span stay within the limits. Each BlockRead keeps its
 * members with their offsets, and MemberValue later picks each member's value out of the block's
 * result by that offset.
 */
#include "blocks.h"

#include <algorithm>
#include <tuple>

namespace kovhost {

namespace {

// A point's place in its file, counted in the units a block walks: elements,
// or words of a timer or counter (control, PRE, ACC, next structure).
int Position(const PointInfo &p)
{
    const int element = static_cast<int>(ElementOf(p.packedAddress));
    // Example: timer element 2, word 1 gives position 7; PackedAt turns 7 back into element 7 / 3
    // = 2, word 7 % 3 = 1.
    return IsTimerOrCounter(p.fileType) ? element * 3 + static_cast<int>(SubElementOf(p.packedAddress)) : element;
}

uint32_t PackedAt(const PointInfo &p, int position)
{
    const unsigned file = FileOf(p.packedAddress);
    if (IsTimerOrCounter(p.fileType))
        return PackAddress(file, static_cast<unsigned>(position / 3), static_cast<unsigned>(position % 3));
    return PackAddress(file, static_cast<unsigned>(position));
}

// Two words per 'F' element halve the elements a block may span.
int WordsPerElement(const PointInfo &p) { return p.fileType == 'F' ? 2 : 1; }

bool Joinable(const Point &p) { return !p.block && p.count == 1; }

} // namespace

std::vector<BlockRead> PlanBlocks(const std::vector<Point> &points, const BlockLimits &limits)
{
    std::vector<size_t> order;
    std::vector<BlockRead> reads;
    for (size_t i = 0; i < points.size(); ++i) {
        // Points that are blocks themselves or read several elements keep a read of their own.
        if (Joinable(points[i]))
            order.push_back(i);
        else
            reads.push_back(BlockRead{points[i], {BlockMember{i, 0}}});
    }
    auto key = [&](size_t i) {
        const PointInfo &p = points[i].info;
        return std::make_tuple(p.station, p.fileType, FileOf(p.packedAddress), Position(p));
    };
    // The stable sort keeps configuration order among points at the same position, so duplicates
    // land together.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });

    size_t start = 0;
    while (start < order.size()) {
        const PointInfo &first = points[order[start]].info;
        const int from = Position(first);
        const int maxElements = std::max(1, limits.maxWords / WordsPerElement(first));
        int last = from;
        size_t end = start + 1;
        for (; end < order.size(); ++end) {
            const PointInfo &p = points[order[end]].info;
            const int pos = Position(p);
            // pos - last - 1 counts the unread elements in between: with maxGap 2, last 5 and pos
            // 8 the gap is 2 and the point joins; a duplicate position gives -1.
            if (p.station != first.station || p.fileType != first.fileType ||
                FileOf(p.packedAddress) != FileOf(first.packedAddress) || pos - last - 1 > limits.maxGap ||
                pos - from + 1 > maxElements)
                break;
            last = pos;
        }
        BlockRead read;
        // A lone point keeps its own Point, with its own kind and bit; duplicates at one position
        // become a one-element direct read.
        if (last == from && end - start == 1) {
            read.point = points[order[start]];
        } else {
            read.point = DirectPoint(first.station, first.fileType, PackedAt(first, from), 255, last - from + 1);
        }
        for (size_t k = start; k < end; ++k)
            read.members.push_back(BlockMember{order[k], Position(points[order[k]].info) - from});
        reads.push_back(std::move(read));
        start = end;
    }
    return reads;
}

Value MemberValue(const BlockRead &read, const Point &p, const BlockMember &member, const std::vector<Value> &values)
{
    if (read.members.size() == 1 && !read.point.block)
        return values.empty() ? Value{} : values[0]; // the point's own read
    if (p.block || member.offset < 0 || static_cast<size_t>(member.offset) >= values.size())
        return values.empty() ? Value{} : values[0];
    Value v = values[static_cast<size_t>(member.offset)];
    // A bit point read inside a word block gets its bit shifted out of the word.
    if (p.info.bitNumber != 255 && p.kind == PointKind::Bit)
        v.word = static_cast<uint16_t>((v.word >> p.info.bitNumber) & 1u);
    return v;
}

} // namespace kovhost
