/*
 * Builds finite-state coding tables from symbol frequencies. normalize() scales raw counts to the
 * state count; buildEncoder() and the two decoder builders turn the result into matching tables.
 * They match because both sides give each symbol a run of freq[s] states, in symbol order, with
 * the same shift.
 */
#include "Platform/compression/Fse.h"

#include <algorithm>

namespace tavelo::compression::fse {

namespace {

bool sumsTo(int states, int symbols, const std::uint16_t* freq) {
    int sum = 0;
    for (int i = 0; i < symbols; ++i) sum += freq[i];
    return sum == states;
}

// Shift that brings f into [states, 2 * states).
int shiftFor(int states, int f) { return std::countl_zero(static_cast<std::uint32_t>(f)) - std::countl_zero(static_cast<std::uint32_t>(states)); }

// Lays out each symbol's freq[s] states in turn; `fill(entry, symbol, bits, delta)`
// writes one entry with the bits its state reads and the delta they add to.
template <typename Entry, typename Fill>
bool spread(int states, int symbols, const std::uint16_t* freq, Entry* table, Fill fill) {
    // Guarantees that exactly `states` entries are written; on failure the table is untouched.
    if (!sumsTo(states, symbols, freq)) return false;
    Entry* t = table;
    for (int s = 0; s < symbols; ++s) {
        const int f = freq[s];
        if (f == 0) continue;
        const int k = shiftFor(states, f);
        // With 64 states and f = 5, k is 4 and j0 is 3. Three entries read 4 bits from deltas 16,
        // 32 and 48, and two read 3 bits from 0 and 8, so together they reach each of the 64
        // states once.
        const int j0 = ((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j, ++t) {
            if (j < j0) {
                fill(*t, s, k, ((f + j) << k) - states);
            } else {
                fill(*t, s, k - 1, (j - j0) << (k - 1));
            }
        }
    }
    return true;
}

}  // namespace

bool buildDecoder(int states, int symbols, const std::uint16_t* freq, DecoderEntry* table) {
    return spread(states, symbols, freq, table, [](DecoderEntry& e, int s, int nbits, int delta) {
        e.symbol = static_cast<std::uint8_t>(s);
        e.bits = static_cast<std::uint8_t>(nbits);
        e.delta = static_cast<std::int16_t>(delta);
    });
}

bool buildValueDecoder(int states, int symbols, const std::uint16_t* freq, const std::uint8_t* bits,
                       const std::int32_t* base, ValueDecoderEntry* table) {
    return spread(states, symbols, freq, table, [bits, base](ValueDecoderEntry& e, int s, int nbits, int delta) {
        e.valueBits = bits[s];
        e.base = base[s];
        e.totalBits = static_cast<std::uint8_t>(nbits + bits[s]);
        e.delta = static_cast<std::int16_t>(delta);
    });
}

void normalize(int states, int symbols, const std::uint32_t* counts, std::uint16_t* freq) {
    std::uint64_t total = 0;
    for (int i = 0; i < symbols; ++i) total += counts[i];
    if (total == 0) {
        // An unused alphabet still needs a valid table.
        std::fill(freq, freq + symbols, 0);
        freq[0] = static_cast<std::uint16_t>(states);
        return;
    }
    int assigned = 0;
    int largest = 0;
    for (int i = 0; i < symbols; ++i) {
        // Rounds to nearest: 3 of 10 counts over 64 states is 19.2, giving 19.
        int f = static_cast<int>((counts[i] * static_cast<std::uint64_t>(states) * 2 + total) / (2 * total));
        // A symbol that occurs needs at least one state to be encodable.
        if (f == 0 && counts[i] != 0) f = 1;
        freq[i] = static_cast<std::uint16_t>(f);
        assigned += f;
        if (f > freq[largest]) largest = i;
    }
    int excess = assigned - states;
    if (excess < 0) {
        // excess is negative here, so this adds the shortfall.
        freq[largest] = static_cast<std::uint16_t>(freq[largest] - excess);
        return;
    }
    // Rounding up the rare symbols overshot: take states back from the
    // largest frequencies, a few at a time, never below 1.
    while (excess > 0) {
        for (int i = 0; i < symbols && excess > 0; ++i) {
            if (freq[i] > 1 && freq[i] >= freq[largest] / 2) {
                // A frequency of 33 gives up at most 2 per pass.
                const int take = std::min(excess, std::max(1, (freq[i] - 1) / 16));
                freq[i] = static_cast<std::uint16_t>(freq[i] - take);
                excess -= take;
            }
        }
        largest = static_cast<int>(std::max_element(freq, freq + symbols) - freq);
    }
}

void buildEncoder(int states, int symbols, const std::uint16_t* freq, EncoderEntry* table) {
    int offset = 0;
    for (int s = 0; s < symbols; ++s) {
        const int f = freq[s];
        if (f == 0) {
            table[s] = {};
            continue;
        }
        const int k = shiftFor(states, f);
        // For f = 5 of 64, s0 is 16: states from 16 up shift out 4 bits and land on offset + 0 to
        // 2, lower ones shift out 3 and land on offset + 3 or 4.
        table[s].s0 = static_cast<std::int16_t>((f << k) - states);
        table[s].k = static_cast<std::int16_t>(k);
        table[s].delta0 = static_cast<std::int16_t>(offset - f + (states >> k));
        // k is 0 only when one symbol owns every state; s0 is then 0 and delta1 is never used.
        table[s].delta1 = k > 0 ? static_cast<std::int16_t>(offset - f + (states >> (k - 1))) : 0;
        offset += f;
    }
}

}  // namespace tavelo::compression::fse
