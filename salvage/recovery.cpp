/*
 * Holds the steps that recovery of either layout shares: judging the header, copying out form and
 * field bytes, and learning how intact records sit in their blocks. Conventions gathers its
 * samples through learn, and met then tests a candidate record against whatever habits the samples
 * support.
 */
#include "recovery.h"

#include <cstring>

namespace salvage::detail {

FoundText formFrom(const Content &content, bool whole, bool runLayout) {
    FoundText form;
    form.present = true;
    form.whole = whole;
    FormPrefix prefix = formPrefix(content, runLayout);
    // A partial form keeps just its prefix items. They are copied here before the next line moves
    // them away.
    form.items = whole ? content.bytes : prefix.items;
    form.prefix = std::move(prefix.items);
    form.fieldsServed = prefix.fieldsServed;
    return form;
}

bool hasSignature(const FileView &file) {
    // The size test also covers the version byte at offset 17, just after the signature.
    return file.size() >= 18 &&
           std::memcmp(file.data() + 8, fcdwriter::kSignature, sizeof fcdwriter::kSignature) == 0;
}

Recovery fromHeader(const FileView &file, Layout layout) {
    Recovery r;
    r.layout = layout;
    r.signature = hasSignature(file);
    r.version = file.byte(17);
    // Version '3' goes with the run layout and any other version with the linked one. On a
    // mismatch the header's record count is not read.
    r.headerLayout = r.signature && (r.version == '3') == (layout == Layout::Run);
    if (r.headerLayout) r.headerRecordCount = file.word(6);
    return r;
}

std::vector<std::vector<uint8_t>> storedFields(const Content &content, const FieldParse &parse) {
    std::vector<std::vector<uint8_t>> fields;
    fields.reserve(parse.fields.size());
    for (const ItemSpan &span : parse.fields)
        fields.emplace_back(content.bytes.begin() + static_cast<std::ptrdiff_t>(span.begin),
                            content.bytes.begin() + static_cast<std::ptrdiff_t>(span.end));
    return fields;
}

namespace {

size_t fieldsEnd(const FieldParse &parse) {
    return parse.fields.empty() ? 0 : parse.fields.back().end;
}

bool endsInLastBlock(const Content &content, size_t end) {
    return content.blockIndexBefore(end) + 1 == content.blocks.size();
}

}  // namespace

void Conventions::learn(const Content &content, const FieldParse &parse) {
    size_t end = fieldsEnd(parse);
    ++sampled;
    if (!endsInLastBlock(content, end)) ++untight_;
    // Both flags are worked out anew at each call and tolerate one exception in five: 2 of 10
    // still holds (10 <= 10), 3 of 10 does not (15 > 10). A first sample that breaks a habit turns
    // its flag off.
    if (!content.zeroToBlockEnd(end)) ++slack_;
    // Records hit by damage do not undo what most others show.
    tight = untight_ * 5 <= sampled;
    zeroSlack = slack_ * 5 <= sampled;
}

bool Conventions::met(const Content &content, const FieldParse &parse) const {
    size_t end = fieldsEnd(parse);
    // A habit that was not learned asks nothing of the record, so with both flags off every record
    // passes.
    return (!tight || endsInLastBlock(content, end)) && (!zeroSlack || content.zeroToBlockEnd(end));
}

}  // namespace salvage::detail
