#include "block_map.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace salvage::detail {

namespace {

constexpr uint8_t kSignature[] = {0x0C, 'G', 'E', 'R', 'B', 'I', 'L', 'D', 'B'};
constexpr size_t kSignatureOffset = 8;
// Most grids a file is read on, and what a change of grid must win over.
constexpr size_t kMostGrids = 32;
constexpr int kGridChangeCost = 5;

bool isStartType(uint8_t t) { return t == 0x81 || t == 0x82 || t == 0x83; }
bool isContType(uint8_t t) { return t == 0x01 || t == 0x02 || t == 0x03; }

bool signatureAt(const Source &s, size_t offset) {
    if (offset + kSignatureOffset + sizeof kSignature > s.size()) return false;
    return std::memcmp(s.data() + offset + kSignatureOffset, kSignature, sizeof kSignature) == 0;
}

// How strongly the bytes at `offset` look like the start of a block.
int runEvidence(const Source &s, size_t offset) {
    if (offset == 0) return signatureAt(s, 0) ? 3 : 0;
    const uint8_t t = s.byte(offset);
    if (isStartType(t)) {
        const uint16_t count = s.word(offset + 2);
        if (count == 0 || count >= kBlockCount) return 0;
        if (count == 1) return 1;
        return s.byte(offset + kBlockSize) == (t & 0x7F) ? 2 : 0;
    }
    if (isContType(t) && offset >= kBlockSize) {
        const uint8_t before = s.byte(offset - kBlockSize);
        return before == t || before == (t | 0x80) ? 1 : 0;
    }
    return 0;
}

// Linked layout: what the block's numbers say its own number is, under
// each of the ways chains are laid out (a link to the next block or to
// the one before; a one-block record naming the next record after it),
// as the difference between its grid place and that number.
struct Guesses {
    int32_t values[3];
    int count = 0;
};

Guesses linkGuesses(const Source &s, size_t offset, int64_t place) {
    Guesses g;
    const uint16_t link = s.word(offset), next = s.word(offset + 2);
    if (link >= 1 && link < kBlockCount) {
        g.values[g.count++] = static_cast<int32_t>(place - (link - 1));
        g.values[g.count++] = static_cast<int32_t>(place - (link + 1));
    }
    if (next >= 1 && next < kBlockCount)
        g.values[g.count++] = static_cast<int32_t>(place - (next - 1));
    return g;
}

bool agree(const Guesses &a, const Guesses &b) {
    for (int i = 0; i < a.count; ++i)
        for (int j = 0; j < b.count; ++j)
            if (a.values[i] == b.values[j]) return true;
    return false;
}

// Evidence of each block of one grid.
std::vector<int8_t> gridEvidence(const Source &s, Layout layout, size_t phase) {
    const size_t blocks = s.size() > phase ? (s.size() - phase + kBlockSize - 1) / kBlockSize : 0;
    std::vector<int8_t> evidence(blocks, 0);
    if (layout == Layout::Run) {
        for (size_t i = 0; i < blocks; ++i)
            evidence[i] = static_cast<int8_t>(runEvidence(s, phase + i * kBlockSize));
        return evidence;
    }
    constexpr size_t kWindow = 3;
    std::vector<Guesses> guesses(blocks);
    for (size_t i = 0; i < blocks; ++i)
        guesses[i] = linkGuesses(s, phase + i * kBlockSize, static_cast<int64_t>(i));
    for (size_t i = 0; i < blocks; ++i) {
        int agreeing = 0;
        for (size_t j = i + 1; j <= i + kWindow && j < blocks; ++j)
            if (agree(guesses[i], guesses[j])) ++agreeing;
        for (size_t j = i >= kWindow ? i - kWindow : 0; j < i; ++j)
            if (agree(guesses[i], guesses[j])) ++agreeing;
        evidence[i] = static_cast<int8_t>(std::min(agreeing, 3));
    }
    if (phase == 0 && blocks > 0 && signatureAt(s, 0)) evidence[0] = 3;
    return evidence;
}

// The grids worth trying: the plain one, and those on which pairs of
// blocks agree as a run or a chain does.
std::vector<size_t> candidateGrids(const Source &s, Layout layout) {
    std::vector<uint32_t> votes(kBlockSize, 0);
    const size_t size = s.size();
    for (size_t o = 0; o + kBlockSize + 4 <= size; ++o) {
        if (layout == Layout::Run) {
            const uint8_t t = s.data()[o];
            if (isStartType(t) && s.data()[o + kBlockSize] == (t & 0x7F)) {
                const uint16_t count = s.word(o + 2);
                if (count >= 2 && count < kBlockCount) ++votes[o % kBlockSize];
            }
        } else {
            const size_t most = std::min<size_t>(kBlockCount, size / kBlockSize + 16);
            const uint16_t a = s.word(o), b = s.word(o + kBlockSize);
            if (a >= 1 && a < most && (b == a + 1 || b + 1 == a)) ++votes[o % kBlockSize];
            const uint16_t c = s.word(o + 2), d = s.word(o + kBlockSize + 2);
            if (c >= 1 && c < most && d == c + 1) ++votes[o % kBlockSize];
        }
    }
    std::vector<size_t> phases;
    for (size_t p = 1; p < kBlockSize; ++p)
        if (votes[p] >= 3) phases.push_back(p);
    std::sort(phases.begin(), phases.end(),
              [&](size_t a, size_t b) { return votes[a] > votes[b]; });
    if (phases.size() > kMostGrids - 1) phases.resize(kMostGrids - 1);
    phases.insert(phases.begin(), 0);
    return phases;
}

}  // namespace

BlockMap BlockMap::plain(const Source &source) {
    BlockMap map(source);
    const size_t blocks = (source.size() + kBlockSize - 1) / kBlockSize;
    map.blocks_.resize(blocks);
    for (size_t i = 0; i < blocks; ++i) {
        MapBlock &b = map.blocks_[i];
        b.offset = i * kBlockSize;
        b.number = static_cast<int32_t>(i);
        b.follows = i > 0;
        b.cut = b.offset + kBlockSize > source.size();
    }
    map.byNumber_.resize(std::min<size_t>(blocks, kBlockCount));
    for (size_t i = 0; i < map.byNumber_.size(); ++i) map.byNumber_[i] = static_cast<int32_t>(i);
    map.markCopies();
    return map;
}

BlockMap BlockMap::realigned(const Source &source, Layout layout) {
    const std::vector<size_t> grids = candidateGrids(source, layout);
    if (grids.size() == 1) {
        BlockMap map = plain(source);
        if (layout == Layout::Linked) map.number(layout);
        return map;
    }
    std::vector<std::vector<int8_t>> evidence;
    for (size_t phase : grids) evidence.push_back(gridEvidence(source, layout, phase));
    const size_t steps = evidence[0].size();
    const size_t k = grids.size();

    // The best reading of the file as stretches of grids: each block scores
    // its evidence on the grid it is read on, and each change of grid costs.
    // On a tie the grid is kept, so that a change lies right after the last
    // block that bears the old grid out.
    constexpr int64_t kOff = INT64_MIN / 4;
    std::vector<int64_t> best(k), next(k);
    std::vector<uint8_t> changedHere(steps * k, 0);
    std::vector<uint8_t> cameFrom(steps, 0);
    for (size_t g = 0; g < k; ++g) best[g] = g == 0 ? evidence[0][0] : kOff;
    for (size_t i = 1; i < steps; ++i) {
        size_t leader = 0;
        for (size_t g = 1; g < k; ++g)
            if (best[g] > best[leader]) leader = g;
        cameFrom[i] = static_cast<uint8_t>(leader);
        for (size_t g = 0; g < k; ++g) {
            const bool onGrid = i < evidence[g].size();
            const int64_t stay = best[g], change = best[leader] - kGridChangeCost;
            const int64_t gain = onGrid ? evidence[g][i] : 0;
            if (!onGrid) {
                next[g] = kOff;
            } else if (stay >= change) {
                next[g] = stay + gain;
            } else {
                next[g] = change + gain;
                changedHere[i * k + g] = 1;
            }
        }
        best.swap(next);
    }
    std::vector<uint8_t> grid(steps, 0);
    size_t g = 0;
    for (size_t c = 1; c < k; ++c)
        if (best[c] > best[g]) g = c;
    for (size_t i = steps; i-- > 0;) {
        grid[i] = static_cast<uint8_t>(g);
        if (i > 0 && changedHere[i * k + g]) g = cameFrom[i];
    }

    BlockMap map(source);
    for (size_t i = 0; i < steps; ++i) {
        const size_t offset = grids[grid[i]] + i * kBlockSize;
        if (offset >= source.size()) continue;
        MapBlock b;
        b.offset = offset;
        b.cut = offset + kBlockSize > source.size();
        b.follows = !map.blocks_.empty() && grid[i - 1] == grid[i];
        if (!map.blocks_.empty() && !b.follows) {
            ++map.shifts_;
            // The change lies after the last block that bore the old grid out,
            // in it or in the blocks after it that bear out nothing.
            for (size_t j = map.blocks_.size(); j-- > 0;) {
                map.blocks_[j].edge = true;
                const size_t place = (map.blocks_[j].offset - grids[grid[i - 1]]) / kBlockSize;
                if (!map.blocks_[j].follows || evidence[grid[i - 1]][place] > 0) break;
            }
        }
        map.blocks_.push_back(b);
    }
    for (size_t i = 0; i < map.blocks_.size(); ++i) map.blocks_[i].number = static_cast<int32_t>(i);
    if (layout == Layout::Linked) map.number(layout);
    map.markCopies();
    return map;
}

void BlockMap::number(Layout) {
    // Each stretch takes the numbering that most of its blocks' own numbers
    // bear out; the first stretch starts with the header, block 0.
    byNumber_.assign(kBlockCount, -1);
    int32_t lastNumber = -1;
    size_t begin = 0;
    while (begin < blocks_.size()) {
        size_t end = begin + 1;
        while (end < blocks_.size() && blocks_[end].follows) ++end;
        std::unordered_map<int32_t, uint32_t> votes;
        for (size_t i = begin; i < end; ++i) {
            const Guesses g =
                linkGuesses(*source_, blocks_[i].offset, static_cast<int64_t>(i - begin));
            for (int v = 0; v < g.count; ++v) ++votes[g.values[v]];
        }
        // The stretch's first block as numbered by the most votes, of at least
        // two; with none such, or for the stretch that starts with the header,
        // it follows the stretch before.
        const int64_t following = begin == 0 ? 0 : lastNumber + 1;
        int64_t first = following;
        uint32_t most = 1;
        for (const auto &[difference, count] : votes) {
            const int64_t candidate = -static_cast<int64_t>(difference);
            const bool closer = std::abs(candidate - following) < std::abs(first - following);
            if (count > most || (count == most && most > 1 && closer)) {
                most = count;
                first = candidate;
            }
        }
        if (begin == 0) first = 0;
        for (size_t i = begin; i < end; ++i) {
            const int64_t n = first + static_cast<int64_t>(i - begin);
            blocks_[i].number = -1;
            if (n < 0 || n >= kBlockCount || byNumber_[n] != -1) continue;
            blocks_[i].number = static_cast<int32_t>(n);
            byNumber_[n] = static_cast<int32_t>(i);
        }
        lastNumber = static_cast<int32_t>(std::max<int64_t>(lastNumber, first + (end - begin) - 1));
        begin = end;
    }
    while (!byNumber_.empty() && byNumber_.back() == -1) byNumber_.pop_back();
}

void BlockMap::markCopies() {
    // A stretch of three or more blocks, not all zero, that repeats one
    // earlier in the file byte for byte is a copy: a file written twice.
    auto digest = [&](size_t i, bool *zero) {
        uint64_t h = 0xcbf29ce484222325ull;
        *zero = true;
        for (int at = 0; at < kBlockSize; ++at) {
            const uint8_t b = byte(i, at);
            *zero = *zero && b == 0;
            h = (h ^ b) * 0x100000001b3ull;
        }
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
