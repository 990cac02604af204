// The block planner: single-value points due together are read as few block
// reads as their addresses allow. Points of one station, one file type and
// one file whose elements lie close together share a read; the words between
// them are read too (a file has no holes), as long as the block stays within
// the driver's limit. A bit point rides on the word that holds it.
#ifndef KOVLYN_TOOLS_HOST_BLOCKS_H
#define KOVLYN_TOOLS_HOST_BLOCKS_H

#include <cstddef>
#include <vector>

#include "points.h"
#include "values.h"

namespace kovhost {

struct BlockLimits {
    int maxWords = 120; // words in one read (a float takes two)
    int maxGap = 8;     // unrequested elements read to join two points
};

// A point of the caller's list, and where its value lies in the read.
struct BlockMember {
    size_t index;   // into the caller's list
    int offset = 0; // element (timer/counter: word) offset in the read
};

struct BlockRead {
    Point point; // a block point, or the member's own point when it is alone
    std::vector<BlockMember> members;
};

// Plans the reads for `points` (single values: count 1). Block points of the
// list are read on their own. Every index appears in exactly one read.
std::vector<BlockRead> PlanBlocks(const std::vector<Point> &points, const BlockLimits &limits = {});

// The value of `member` (its point `p`) from the values of `read`.
Value MemberValue(const BlockRead &read, const Point &p, const BlockMember &member, const std::vector<Value> &values);

} // namespace kovhost

#endif
