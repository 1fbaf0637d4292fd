// How csv and tsv write a value under --null and --quote: the NULL mark for
// an empty value, quotes for a value that equals the mark, and quotes by
// the quoting style for the rest.
#pragma once

#include <string_view>

#include "export/exporters.h"
#include "text/encoding.h"

namespace fcd {

enum class ValueMark {
    AsIs,    // as always: quoted only where it must be
    Null,    // the NULL mark, bare
    Quoted,  // between quotes
};

// Whether the style asks for anything beyond writing each value as it is.
inline bool marksValues(const CsvStyle &style) {
    return style.nullMark.has_value() || style.quote != QuoteStyle::Minimal;
}

// What a value becomes, as the module gave it (`converter` converts it for
// comparing with the mark). tsv quotes nothing: its escaping writes a value
// \N as \\N, apart from a mark \N, but a value equal to another mark is
// written as it is.
ValueMark valueMark(const CsvStyle &style, bool tabs, std::string_view value,
                    const Converter &converter);

}  // namespace fcd
