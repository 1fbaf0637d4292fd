#include "block_map.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace salvage::detail {

namespace {

// Most grids a file is read on, and what a change of grid must win over.
constexpr size_t kMostGrids = 32;

bool signatureAt(const Source &s, size_t offset) {
    if (offset + kHeaderSignature + sizeof kSignature > s.size()) return false;
    return std::memcmp(s.data() + offset + kHeaderSignature, kSignature, sizeof kSignature) == 0;
}

// How strongly the bytes at `offset` look like the start of a block: a
// start block with a count its continuation blocks bear out, and after
// which the next run starts or the file ends; a continuation block after
// one of its run.
int runEvidence(const Source &s, size_t offset) {
    if (offset == 0) return signatureAt(s, 0) ? 3 : 0;
    const uint8_t t = s.byte(offset);
    if (isRunStartType(t)) {
        const uint16_t count = s.word(offset + 2);
        if (count == 0 || count >= kBlockNumbers) return 0;
        int evidence = 1;
        if (count >= 2) {
            if (s.byte(offset + kBlockSize) != continuationTypeOf(t)) return 0;
            ++evidence;
        }
        const size_t after = offset + static_cast<size_t>(count) * kBlockSize;
        if (after == s.size() || isRunStartType(s.byte(after))) ++evidence;
        return evidence;
    }
    if (isRunContinuationType(t) && offset >= kBlockSize) {
        const uint8_t before = s.byte(offset - kBlockSize);
        return before == t || before == startTypeOf(t) ? 1 : 0;
    }
    return 0;
}

// Linked layout: how strongly the bytes at `offset` look like the start of
// block `number`: its link names the block after or before it (chains are
// mostly handed out in order), or it ends its chain; a one-block record
// whose next record is the block after it says its number exactly.
int linkedEvidence(const Source &s, size_t offset, int64_t number) {
    if (number == 0) return offset == 0 && signatureAt(s, 0) ? 3 : 0;
    if (number < 0 || number >= kBlockNumbers) return 0;
    const uint16_t link = s.word(offset), next = s.word(offset + 2);
    if (link == kNoBlockWord) return next == number + 1 ? 3 : 1;
    return link == number + 1 || link + 1 == number ? 2 : 0;
}

// A reading of the file: block `number` starts at offset number × 128 + shift.
// In the run layout only the shift's remainder (the grid) matters.
struct Grid {
    int64_t shift = 0;
    size_t phase() const {
        return static_cast<size_t>(((shift % kBlockSize) + kBlockSize) % kBlockSize);
    }
    // The number of the block that starts at `offset` (on this grid).
    int64_t numberAt(size_t offset) const {
        return (static_cast<int64_t>(offset) - shift) / kBlockSize;
    }
};

int evidenceOn(const Source &s, Layout layout, const Grid &grid, size_t offset) {
    return layout == Layout::Run ? runEvidence(s, offset)
                                 : linkedEvidence(s, offset, grid.numberAt(offset));
}

// The readings worth trying: the plain one, and those that pairs of blocks
// bear out as runs or chains do.
std::vector<Grid> candidateGrids(const Source &s, Layout layout) {
    const size_t size = s.size();
    std::vector<Grid> grids{Grid{0}};
    if (layout == Layout::Run) {
        std::vector<uint32_t> votes(kBlockSize, 0);
        for (size_t o = 0; o + 4 <= size; ++o)
            if (runEvidence(s, o) >= 2) ++votes[o % kBlockSize];
        std::vector<size_t> phases;
        for (size_t p = 1; p < kBlockSize; ++p)
            if (votes[p] >= 1) phases.push_back(p);
        std::sort(phases.begin(), phases.end(),
                  [&](size_t a, size_t b) { return votes[a] > votes[b]; });
        for (size_t i = 0; i < phases.size() && grids.size() < kMostGrids; ++i)
            grids.push_back(Grid{static_cast<int64_t>(phases[i])});
        return grids;
    }
    // Two blocks in a row whose links, or next-record numbers, count up by
    // one say where the blocks they are stand.
    const size_t most = std::min<size_t>(kBlockNumbers, size / kBlockSize + 16);
    std::unordered_map<int64_t, uint32_t> votes;
    auto numbered = [&](uint16_t n) { return n == kNoBlockWord || (n >= 1 && n < most); };
    auto startLike = [&](size_t o) { return numbered(s.word(o)) && numbered(s.word(o + 2)); };
    for (size_t o = 0; o + kBlockSize + 4 <= size; ++o) {
        const uint16_t a = s.word(o), b = s.word(o + kBlockSize);
        if (a >= 1 && a < most && b == a + 1)
            ++votes[static_cast<int64_t>(o) - static_cast<int64_t>(a - 1) * kBlockSize];
        const uint16_t c = s.word(o + 2), d = s.word(o + kBlockSize + 2);
        if (c >= 1 && c < most && d == c + 1)
            ++votes[static_cast<int64_t>(o) - static_cast<int64_t>(c - 1) * kBlockSize];
        // A record start whose next record starts a few blocks on, as the
        // next-record number says: where those two stand tells the reading.
        if (c >= 1 && c < most && startLike(o))
            for (size_t k = 1; k <= 8 && o + k * kBlockSize + 4 <= size; ++k)
                if (startLike(o + k * kBlockSize) &&
                    s.word(o + k * kBlockSize + 2) !=
                        c)  // a copy of the same numbers proves nothing
                    ++votes[static_cast<int64_t>(o + k * kBlockSize) -
                            static_cast<int64_t>(c) * kBlockSize];
    }
    std::vector<std::pair<int64_t, uint32_t>> ranked;
    for (const auto &[shift, count] : votes)
        if (shift != 0 && count >= 3) ranked.emplace_back(shift, count);
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    for (size_t i = 0; i < ranked.size() && grids.size() < kMostGrids; ++i)
        grids.push_back(Grid{ranked[i].first});
    return grids;
}

// The evidence of each grid's block at each step of 128 bytes.
class Evidence {
public:
    Evidence(const Source &s, Layout layout, const std::vector<Grid> &grids, size_t steps)
        : grids_(grids.size()), values_(steps * grids.size(), 0) {
        for (size_t g = 0; g < grids_; ++g)
            for (size_t i = 0; i < steps; ++i) {
                const size_t offset = i * kBlockSize + grids[g].phase();
                if (offset < s.size())
                    values_[i * grids_ + g] =
                        static_cast<int8_t>(evidenceOn(s, layout, grids[g], offset));
            }
    }
    int at(size_t step, size_t grid) const { return values_[step * grids_ + grid]; }

private:
    size_t grids_;
    std::vector<int8_t> values_;
};

// What a change from one grid to another costs beyond the change itself.
struct GridChanges {
    std::vector<std::vector<size_t>> near;  // for each grid, those a change may come from
    std::vector<int> extra;                 // [from * grids + to]
};

GridChanges gridChanges(Layout layout, const std::vector<Grid> &grids) {
    const size_t k = grids.size();
    // A change to a reading that puts the blocks far from where the one
    // before put them (other than a file copied twice, which the copies
    // tell) is no insertion or loss of bytes: numbers that text mimics.
    constexpr int64_t kFarShift = 64 * kBlockSize;
    constexpr int kFarCost = 40;
    auto far = [&](size_t from, size_t to) {
        return layout == Layout::Linked &&
               std::abs(grids[to].shift - grids[from].shift) > kFarShift;
    };
    GridChanges changes;
    changes.near.resize(k);
    for (size_t g = 0; g < k; ++g)
        for (size_t h = 0; h < k; ++h)
            if (h != g && !far(h, g)) changes.near[g].push_back(h);
    // Linked layout: a change that moves the numbers by more blocks costs
    // more, so that of readings the blocks bear out alike (a chain handed out
    // downwards fits a reading two blocks off as well) the nearest is kept.
    changes.extra.assign(k * k, 0);
    for (size_t g = 0; g < k; ++g)
        for (size_t h = 0; h < k; ++h) {
            const int64_t blocksApart = std::abs(grids[g].shift - grids[h].shift) / kBlockSize;
            changes.extra[h * k + g] =
                (layout == Layout::Linked ? static_cast<int>(std::min<int64_t>(blocksApart, 8))
                                          : 0) +
                (far(h, g) ? kFarCost : 0);
        }
    return changes;
}

// The grid of each step along the best reading: from the grid that scores
// best at the last step back along the grids each step came from.
std::vector<uint8_t> traceBack(const std::vector<int64_t> &best,
                               const std::vector<uint8_t> &cameFrom, size_t steps) {
    const size_t k = best.size();
    std::vector<uint8_t> grid(steps, 0);
    size_t g = 0;
    for (size_t c = 1; c < k; ++c)
        if (best[c] > best[g]) g = c;
    for (size_t i = steps; i-- > 0;) {
        grid[i] = static_cast<uint8_t>(g);
        if (i > 0) g = cameFrom[i * k + g];
    }
    return grid;
}

// The best reading of the file as stretches of grids: each block scores
// its evidence on the grid it is read on, and each change of grid costs.
// On a tie the grid is kept, so that a change lies right after the last
// block that bears the old grid out. Gives the grid of each step;
// `cameFrom` is room for the grid each step's best reading came from.
std::vector<uint8_t> bestGrids(const Source &source, const std::vector<Grid> &grids,
                               const Evidence &evidence, const GridChanges &changes, int changeCost,
                               size_t steps, std::vector<uint8_t> &cameFrom) {
    const size_t k = grids.size();
    constexpr int64_t kOff = INT64_MIN / 4;
    std::vector<int64_t> best(k, kOff), next(k);
    std::fill(cameFrom.begin(), cameFrom.end(), 0);
    best[0] = evidence.at(0, 0);
    for (size_t i = 1; i < steps; ++i) {
        size_t leader = 0;
        for (size_t h = 1; h < k; ++h)
            if (best[h] > best[leader]) leader = h;
        for (size_t g = 0; g < k; ++g) {
            // A grid whose blocks end before this step goes on with no
            // block, so that the file's end changes no grid.
            const bool onGrid = i * kBlockSize + grids[g].phase() < source.size();
            if (!onGrid) {
                next[g] = best[g];
                cameFrom[i * k + g] = static_cast<uint8_t>(g);
                continue;
            }
            // The best grid to come from: among those near this one, or the
            // leader, at the far cost when it lies far.
            size_t from = g;
            int64_t score = best[g];
            for (size_t h : changes.near[g]) {
                const int64_t candidate = best[h] - changeCost - changes.extra[h * k + g];
                if (best[h] == kOff || candidate <= score) continue;
                score = candidate;
                from = h;
            }
            if (leader != g && best[leader] != kOff) {
                const int64_t candidate = best[leader] - changeCost - changes.extra[leader * k + g];
                if (candidate > score) {
                    score = candidate;
                    from = leader;
                }
            }
            next[g] = score == kOff ? kOff : score + evidence.at(i, g);
            cameFrom[i * k + g] = static_cast<uint8_t>(from);
        }
        best.swap(next);
    }
    return traceBack(best, cameFrom, steps);
}

// The blocks as the grid of each step reads them, and how many changes of
// grid that makes. Blocks next to a change are edges: the change lies after
// the last block that bore the old grid out, in it or in the blocks after
// it that bear out nothing, and the blocks after it cannot be told apart
// while the old grid bears them out as well as the new one.
std::vector<MapBlock> blocksOnGrids(const Source &source, const std::vector<Grid> &grids,
                                    const std::vector<uint8_t> &grid, const Evidence &evidence,
                                    int *shifts) {
    std::vector<MapBlock> blocks;
    const size_t steps = grid.size();
    size_t unclearUntil = 0;  // after the last block the grids bear out alike
    for (size_t i = 0; i < steps; ++i) {
        const size_t offset = i * kBlockSize + grids[grid[i]].phase();
        if (offset >= source.size()) continue;
        MapBlock b;
        b.offset = offset;
        b.cut = offset + kBlockSize > source.size();
        b.follows = !blocks.empty() && grid[i - 1] == grid[i];
        b.number = static_cast<int32_t>(grids[grid[i]].numberAt(offset));
        if (i < unclearUntil) b.edge = true;
        if (!blocks.empty() && !b.follows) {
            ++*shifts;
            for (size_t j = i; j < steps && grid[j] == grid[i]; ++j) {
                if (evidence.at(j, grid[i]) > evidence.at(j, grid[i - 1])) break;
                b.edge = true;
                unclearUntil = j + 1;
            }
            for (size_t j = blocks.size(); j-- > 0;) {
                blocks[j].edge = true;
                const size_t step = blocks[j].offset / kBlockSize;
                if (!blocks[j].follows || evidence.at(step, grid[i - 1]) > 0) break;
            }
        }
        blocks.push_back(b);
    }
    return blocks;
}

// Linked layout: a stretch that the header does not anchor, whose evidence
// another grid on the same bytes (its numbers a few blocks off) bears out
// as well, has its numbers in doubt.
void markNumbersInDoubt(std::vector<MapBlock> &blocks, const std::vector<Grid> &grids,
                        const std::vector<uint8_t> &grid, const Evidence &evidence) {
    const size_t steps = grid.size();
    size_t begin = 0;
    for (size_t i = 1; i <= steps; ++i) {
        if (i < steps && grid[i] == grid[begin]) continue;
        if (begin > 0) {
            int64_t own = 0;
            for (size_t j = begin; j < i; ++j) own += evidence.at(j, grid[begin]);
            bool doubt = false;
            for (size_t h = 0; h < grids.size() && !doubt; ++h) {
                if (h == grid[begin] || grids[h].phase() != grids[grid[begin]].phase()) continue;
                int64_t other = 0;
                for (size_t j = begin; j < i; ++j) other += evidence.at(j, h);
                doubt = other >= own;
            }
            if (doubt)
                for (MapBlock &b : blocks)
                    if (b.offset / kBlockSize >= begin && b.offset / kBlockSize < i)
                        b.numberInDoubt = true;
        }
        begin = i;
    }
}

}  // namespace

BlockMap BlockMap::plain(const Source &source) {
    BlockMap map(source);
    const size_t blocks = blocksCovering(source.size());
    map.blocks_.resize(blocks);
    for (size_t i = 0; i < blocks; ++i) {
        MapBlock &b = map.blocks_[i];
        b.offset = i * kBlockSize;
        b.follows = i > 0;
        b.cut = b.offset + kBlockSize > source.size();
    }
    map.numberInOrder();
    map.markCopies();
    return map;
}

std::vector<BlockMap> BlockMap::realigned(const Source &source, Layout layout,
                                          const std::vector<int> &changeCosts) {
    std::vector<BlockMap> readings;
    const std::vector<Grid> grids = candidateGrids(source, layout);
    if (std::getenv("SALVAGE_GRIDS"))
        for (const Grid &g : grids)
            std::fprintf(stderr, "grid %lld\n", static_cast<long long>(g.shift));
    if (grids.size() == 1) return readings;
    const size_t steps = blocksCovering(source.size());
    const Evidence evidence(source, layout, grids, steps);
    const GridChanges changes = gridChanges(layout, grids);
    std::vector<uint8_t> cameFrom(steps * grids.size(), 0);
    for (const int changeCost : changeCosts) {
        const std::vector<uint8_t> grid =
            bestGrids(source, grids, evidence, changes, changeCost, steps, cameFrom);
        BlockMap map(source);
        map.blocks_ = blocksOnGrids(source, grids, grid, evidence, &map.shifts_);
        if (layout == Layout::Linked) markNumbersInDoubt(map.blocks_, grids, grid, evidence);
        if (layout == Layout::Run)
            map.numberInOrder();
        else
            map.number(layout);
        if (map.shifts_ == 0) continue;
        map.markCopies();
        readings.push_back(std::move(map));
    }
    return readings;
}

void BlockMap::numberInOrder() {
    for (size_t i = 0; i < blocks_.size(); ++i) blocks_[i].number = static_cast<int32_t>(i);
    byNumber_.resize(std::min<size_t>(blocks_.size(), kBlockNumbers));
    for (size_t i = 0; i < byNumber_.size(); ++i) byNumber_[i] = static_cast<int32_t>(i);
}

void BlockMap::number(Layout) {
    // Each block keeps the number its grid gives it, unless an earlier block
    // has it already or it is no block number at all.
    byNumber_.assign(kBlockNumbers, -1);
    for (size_t i = 0; i < blocks_.size(); ++i) {
        const int32_t n = blocks_[i].number;
        if (n < 0 || n >= kBlockNumbers || byNumber_[static_cast<size_t>(n)] != -1) {
            blocks_[i].number = -1;
            continue;
        }
        byNumber_[static_cast<size_t>(n)] = static_cast<int32_t>(i);
    }
    while (!byNumber_.empty() && byNumber_.back() == -1) byNumber_.pop_back();
}

void BlockMap::markCopies() {
    // A stretch of three or more blocks, not all zero, that repeats one
    // earlier in the file byte for byte is a copy: a file written twice.
    auto digest = [&](size_t i, bool *zero) {
        uint64_t h = 0x9e3779b97f4a7c15ull, any = 0;
        const uint8_t *p = source_->data() + blocks_[i].offset;
        for (int at = 0; at < kBlockSize; at += 8) {
            uint64_t w;
            std::memcpy(&w, p + at, sizeof w);
            any |= w;
            h = (h ^ w) * 0x100000001b3ull;
            h ^= h >> 29;
        }
        *zero = any == 0;
        return h;
    };
    std::unordered_map<uint64_t, uint32_t> first;
    std::vector<int64_t> twin(blocks_.size(), -1);
    std::vector<char> zero(blocks_.size(), 0);
    for (size_t i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i].cut) continue;
        bool z = false;
        const uint64_t h = digest(i, &z);
        zero[i] = z;
        auto [at, fresh] = first.emplace(h, static_cast<uint32_t>(i));
        if (!fresh && std::memcmp(source_->data() + blocks_[at->second].offset,
                                  source_->data() + blocks_[i].offset, kBlockSize) == 0)
            twin[i] = at->second;
    }
    constexpr size_t kShortestCopy = 3;
    size_t i = 0;
    while (i < blocks_.size()) {
        size_t end = i;
        bool anyData = false;
        while (end < blocks_.size() && twin[end] >= 0 &&
               (end == i || twin[end] == twin[end - 1] + 1)) {
            anyData = anyData || !zero[end];
            ++end;
        }
        if (end - i >= kShortestCopy && anyData)
            for (size_t j = i; j < end; ++j) {
                blocks_[j].copy = true;
                ++copies_;
            }
        i = end > i ? end : i + 1;
    }
}

}  // namespace salvage::detail
