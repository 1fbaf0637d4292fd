#include "export/value_marks.h"

namespace fcd {

ValueMark valueMark(const CsvStyle &style, bool tabs, std::string_view value,
                    const Converter &converter) {
    if (style.nullMark) {
        const std::string &mark = *style.nullMark;
        if (value.empty()) return ValueMark::Null;
        // A character converts to at least one byte: a longer value cannot equal the mark.
        if (!tabs && value.size() <= mark.size() && converter.convert(value) == mark)
            return ValueMark::Quoted;
    }
    if (tabs) return ValueMark::AsIs;
    switch (style.quote) {
    case QuoteStyle::Minimal: return ValueMark::AsIs;
    case QuoteStyle::All: return ValueMark::Quoted;
    // Numbers are ASCII in every code page, so the bytes as given tell.
    case QuoteStyle::NonNumeric: return isPlainNumber(value) ? ValueMark::AsIs : ValueMark::Quoted;
    }
    return ValueMark::AsIs;
}

}  // namespace fcd
