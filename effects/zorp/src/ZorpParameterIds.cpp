/*
 * Translates parameter codes to DSP module identifiers and back. One fixed table is turned into
 * two vectors, one sorted by code and one by identifier, and both directions use the same binary
 * search over them. Each lookup runs init() first, so callers need no setup order, and after the
 * one filling the vectors are only read, which lets threads search them without a lock. A key
 * without a partner gives -1, the value of both NONE constants.
 */
#include "ZorpParameterIds.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace murel {

namespace {

struct Pair {
    ZorpParameterId code;
    int32_t id;
};

// Row order is free because init() sorts. An identifier used in two rows would make the reverse
// lookup return only the lower code. Rows with -1 name codes that have no DSP identifier.
const Pair kTable[] = {
    {zorpParam("preg"), 0x10728}, {zorpParam("pstg"), 0x10729}, {zorpParam("vol"), 0x1072A},
    {zorpParam("ngon"), 0x10736}, {zorpParam("deon"), 0x10738}, {zorpParam("dea"), 0x10739},
    {zorpParam("ded"), 0x1073A},  {zorpParam("dvlc"), 0x1073B}, {zorpParam("dvle"), 0x1073C},
    {zorpParam("dvla"), 0x1073D}, {zorpParam("dvli"), 0x1073E}, {zorpParam("dvlo"), 0x1073F},
    {zorpParam("dvme"), 0x10740}, {zorpParam("dvmc"), 0x10741}, {zorpParam("ieon"), 0x10743},
    {zorpParam("geon"), 0x10748}, {zorpParam("rsse"), 0x1074E}, {zorpParam("rssa"), 0x1074F},
    {zorpParam("dplp"), 0x10750}, {zorpParam("mvbe"), 0x10751}, {zorpParam("hpon"), 0x10752},
    {zorpParam("hptw"), 0x10753}, {zorpParam("hpat"), 0x10754}, {zorpParam("hpaa"), 0x10755},
    {zorpParam("hpar"), 0x10756}, {zorpParam("vmb"), 0x10757},  {zorpParam("aoon"), 0x10759},
    {zorpParam("bmde"), 0x1075A}, {zorpParam("bmdt"), 0x1075B}, {zorpParam("svsb"), 0x1075C},
    {zorpParam("ards"), 0x10763}, {zorpParam("arod"), 0x10764}, {zorpParam("artp"), 0x10765},
    {zorpParam("plb"), 0x10768},  {zorpParam("iea"), 0x1076A},  {zorpParam("vbon"), 0x108DD},
    {zorpParam("dom"), 0x108DE},  {zorpParam("ceon"), 0x108DF}, {zorpParam("ceqt"), 0x108E0},
    {zorpParam("dfsa"), 0x108E1}, {zorpParam("dsa"), 0x108E2},  {zorpParam("dhsa"), 0x108E3},
    {zorpParam("dsb"), 0x108E4},  {zorpParam("miee"), 0x108E5}, {zorpParam("mdle"), 0x108E6},
    {zorpParam("mdee"), 0x108E7}, {zorpParam("msce"), 0x108E8}, {zorpParam("mave"), 0x108E9},
    {zorpParam("iebs"), 0x108EA}, {zorpParam("gebs"), 0x108EB}, {zorpParam("aobs"), 0x108EC},
    {zorpParam("dhfm"), 0x108ED}, {zorpParam("beon"), 0x108EE}, {zorpParam("beb"), 0x108EF},
    {zorpParam("becf"), 0x108F0}, {zorpParam("bew"), 0x108F1},  {zorpParam("bexe"), 0x108F2},
    {zorpParam("bexf"), 0x108F3}, {zorpParam("aron"), 0x108F4}, {zorpParam("arbs"), 0x108F5},
    {zorpParam("arsa"), 0x108F6}, {zorpParam("arde"), 0x108F7}, {zorpParam("vbm"), 0x108F8},
    {zorpParam("vbsf"), 0x108F9}, {zorpParam("vbog"), 0x108FA}, {zorpParam("vbsg"), 0x108FB},
    {zorpParam("vbhg"), 0x108FC}, {zorpParam("vbmf"), 0x108FD}, {zorpParam("vcbs"), 0x108FE},
    {zorpParam("ver"), -1},       {zorpParam("vnbs"), -1},
};

// Sorted by key; filled once, read-only afterwards.
std::vector<std::pair<int32_t, int32_t>> sForward;
std::vector<std::pair<int32_t, int32_t>> sReverse;
std::once_flag sFilled;

int32_t lookup(const std::vector<std::pair<int32_t, int32_t>>& map, int32_t key) {
    // INT32_MIN sorts before any partner value, so the search lands on the first pair with this
    // key, or on the next larger key, which the equality test then rejects.
    auto it = std::lower_bound(map.begin(), map.end(), std::make_pair(key, INT32_MIN));
    return it != map.end() && it->first == key ? it->second : -1;
}

}  // namespace

void init() {
    // call_once: two first lookups on two threads fill the maps once, and neither reads them
    // half-filled.
    std::call_once(sFilled, [] {
        for (const Pair& p : kTable) sForward.emplace_back(p.code, p.id);
        std::sort(sForward.begin(), sForward.end());
        // Must follow the filling of sForward. Skipping -1 keeps paramIdForQdspId(QDSP_PARAM_NONE)
        // from finding one of the codes without an identifier.
        for (const auto& [code, id] : sForward) {
            if (id != -1) sReverse.emplace_back(id, code);
        }
        std::sort(sReverse.begin(), sReverse.end());
    });
}

// "vol" gives 0x1072A. An unknown code and a known one without an identifier, such as "ver", both
// give QDSP_PARAM_NONE.
QdspParameterId qdspParamIdForParam(ZorpParameterId code) {
    init();
    return static_cast<QdspParameterId>(lookup(sForward, code));
}

ZorpParameterId paramIdForQdspId(QdspParameterId id) {
    init();
    return static_cast<ZorpParameterId>(lookup(sReverse, id));
}

CodeText codeText(ZorpParameterId code) {
    CodeText t{};
    uint32_t v = static_cast<uint32_t>(code);
    // Undoes zorpParam(): "vol" is 0x006C6F76, so the lowest byte yields 'v', then 'o', 'l' and a
    // zero that ends the text early.
    for (int i = 0; i < 4; ++i) t.text[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    t.text[4] = '\0';
    return t;
}

}  // namespace murel
