#include "UnderstandingEngine/LiteralBlockUnderstandingInput.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"

namespace UnderstandingEngine::LiteralBlockUnderstandingInput {

namespace {

namespace Compact = CompactUnderstandingInput;
using Compact::Value;
using Compact::fail;
using Compact::member;

constexpr std::size_t sliceLength = 16;
constexpr std::size_t wholeTextBytes = 512;
constexpr std::size_t blockBytes = 255;
constexpr std::int64_t maximumObservations = 1'000'000;
constexpr std::array<std::string_view, 5> dictionaryFields = {"diagnostics", "source", "terminalRegions",
                                                              "vazozerTextSummary", "focusedTerminal"};
constexpr std::array<std::string_view, 3> momentFields = {"id", "observedAtISO8601", "timestamp"};
constexpr std::array<std::string_view, 3> snapshotMomentFields = {"snapshotRecordID", "sourceVazozerdAtISO8601",
                                                                  "snapshotTimestamp"};

// White space as the token pattern sees it: tab, line feed, form feed, carriage return and the
// separators (Z*).
bool isWhiteSpace(UChar32 c) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r') return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Runs of non-white space with the white space after them; white space at the start stands alone.
std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> result;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t position = 0;
    const auto peek = [&](std::int32_t at, std::int32_t& next) {
        UChar32 c = 0;
        next = at;
        U8_NEXT(bytes, next, length, c);
        return c;
    };
    while (position < length) {
        const std::int32_t start = position;
        std::int32_t next = 0;
        bool inWhiteSpace = isWhiteSpace(peek(position, next));
        if (!inWhiteSpace) {
            while (position < length && !isWhiteSpace(peek(position, next))) position = next;
        }
        while (position < length && isWhiteSpace(peek(position, next))) position = next;
        result.push_back(text.substr(std::size_t(start), std::size_t(position - start)));
    }
    return result;
}

// Slices of 16 positions, each slice's sequence interned into `chunks`; the chunk positions.
std::vector<std::int64_t> slices(const std::vector<std::int64_t>& positions, Compact::ValueTable& chunks) {
    std::vector<std::int64_t> chunkPositions;
    for (std::size_t start = 0; start < positions.size(); start += sliceLength) {
        const auto end = std::min(positions.size(), start + sliceLength);
        chunkPositions.push_back(chunks.intern(Compact::sequence(std::vector<std::int64_t>(
            positions.begin() + std::ptrdiff_t(start), positions.begin() + std::ptrdiff_t(end)))));
    }
    return chunkPositions;
}

// Index sequence entries that must be positions in a table of `count` entries.
std::vector<std::size_t> positionsIn(const Value* value, std::size_t count) {
    std::vector<std::size_t> result;
    for (const auto position : Compact::unpackIntegers(value)) {
        if (position < 0 || static_cast<std::uint64_t>(position) >= count) fail();
        result.push_back(static_cast<std::size_t>(position));
    }
    return result;
}

} // namespace

std::vector<std::string> textBlocks(const std::string& text) {
    if (text.size() <= wholeTextBytes) return {text};
    std::vector<std::string> blocks;
    std::string open;
    for (const auto token : tokens(text)) {
        open += token;
        if (open.size() > blockBytes || (Platform::sha256(token)[0] & 0x0F) == 0) {
            blocks.push_back(std::move(open));
            open.clear();
        }
    }
    if (!open.empty()) blocks.push_back(std::move(open));
    return blocks;
}

std::string compactLiteral(std::string_view factoredBytes) {
    const Value input = Compact::readDocument(factoredBytes);
    if (!input.is_object()) fail();
    const Value* formatValue = member(input, "format");
    if (!formatValue || !formatValue->is_string() || *formatValue != Compact::literalFormat) fail();
    const Value& evidence = Compact::arrays(member(input, "evidence"));
    const Value& observationRows = Compact::arrays(member(input, "observations"));
    const Value& observationLayouts = Compact::array(member(input, "observationLayouts"));
    const Value& referenceLayouts = Compact::array(member(input, "referenceLayouts"));
    const Value& referenceRows = Compact::arrays(member(input, "references"));
    const Value& factoredChunks = Compact::arrays(member(input, "referenceChunks"));

    // Evidence ids and positions.
    std::unordered_map<std::string, std::int64_t> evidencePositions;
    for (std::size_t i = 0; i < evidence.size(); ++i) {
        const auto& row = evidence[i];
        if (row.empty() || !row[0].is_string()) fail();
        if (!evidencePositions.emplace(row[0].get<std::string>(), static_cast<std::int64_t>(i)).second) fail();
    }

    Compact::ValueTable blocks, textSequences, referenceMetadata, references, referenceChunks, moments;

    // Evidence texts.
    Value evidenceRows = Value::array();
    std::vector<std::int64_t> metadataPositions;
    for (const auto& row : evidence) {
        if (row.size() != 3 || !row[2].is_string()) fail();
        metadataPositions.push_back(Compact::integer(&row[1]));
        const auto& itemText = row[2].get_ref<const std::string&>();
        const auto pieces = textBlocks(itemText);
        std::string joined;
        std::vector<std::int64_t> positions;
        for (const auto& piece : pieces) {
            joined += piece;
            positions.push_back(blocks.intern(Value(piece)));
        }
        if (joined != itemText) fail();
        Value specification = positions.size() == 1 ? Value(positions.front())
                                                    : Value(Compact::sequence(slices(positions, textSequences)));
        evidenceRows.push_back(Value::array({row[0], std::move(specification)}));
    }

    // References: block ids dropped, equal rest shared.
    std::vector<std::int64_t> newPositions;
    for (const auto& referenceRow : referenceRows) {
        Value reference = Compact::row(&referenceRow, referenceLayouts);
        const std::string evidenceID = Compact::text(member(reference, "evidenceID"));
        const auto found = evidencePositions.find(evidenceID);
        if (found == evidencePositions.end() || !reference.contains("blockIDs")) fail();
        reference.erase("evidenceID");
        reference.erase("blockIDs");
        const std::int64_t metadata = referenceMetadata.intern(reference);
        newPositions.push_back(references.intern(Value::array({found->second, metadata})));
    }

    // Observations.
    std::vector<Value> observations;
    for (const auto& observationRow : observationRows) {
        Value observation = Compact::row(&observationRow, observationLayouts);
        std::vector<std::int64_t> shown;
        for (const auto chunk : Compact::integers(member(observation, "evidence"))) {
            if (chunk < 0 || static_cast<std::uint64_t>(chunk) >= factoredChunks.size()) fail();
            for (const auto position : Compact::integers(&factoredChunks[std::size_t(chunk)])) {
                if (position < 0 || static_cast<std::uint64_t>(position) >= newPositions.size()) fail();
                shown.push_back(newPositions[std::size_t(position)]);
            }
        }
        observation["evidence"] = Compact::sequence(slices(shown, referenceChunks));
        const auto group = [&](std::string_view name, const std::array<std::string_view, 3>& fields) {
            const Value* first = member(observation, fields[0]);
            const Value* second = member(observation, fields[1]);
            const Value* third = member(observation, fields[2]);
            if (!first || !second || !third) return;
            if (!first->is_string() || !second->is_string() || !(third->is_number() || third->is_boolean())) fail();
            const std::int64_t position = moments.intern(Value::array({*first, *second, *third}));
            for (const auto field : fields) observation.erase(std::string(field));
            observation[std::string(name)] = position;
        };
        group("moment", momentFields);
        group("snapshotMoment", snapshotMomentFields);
        observations.push_back(std::move(observation));
    }

    // Observation columns.
    std::set<std::string> keys;
    for (const auto& observation : observations) {
        for (auto it = observation.begin(); it != observation.end(); ++it) keys.insert(it.key());
    }
    Value columns = Value::object();
    for (const auto& key : keys) {
        Compact::ValueTable values;
        std::vector<std::int64_t> indexes;
        for (const auto& observation : observations) {
            const Value* value = member(observation, key);
            indexes.push_back(value ? values.intern(*value) : -1);
        }
        Value column = Value::object();
        column["values"] = values.take();
        column["indexes"] = Compact::sequence(indexes);
        columns[key] = std::move(column);
    }

    // Observation values.
    Value observationValues = Compact::object(member(input, "observationValues"));
    Compact::ValueTable diagnosticEntries;
    Value diagnostics = Value::array();
    for (const auto& entry : Compact::arrays(member(observationValues, "diagnostics"))) {
        Value positions = Value::array();
        for (const auto& diagnostic : entry) positions.push_back(diagnosticEntries.intern(diagnostic));
        diagnostics.push_back(std::move(positions));
    }
    Compact::ValueTable terminalMetadata, terminalSequences, terminalChunks;
    Value regions = Value::array();
    const auto idSequence = [&](const Value* ids) {
        std::vector<std::int64_t> positions;
        for (const auto& id : Compact::array(ids)) {
            const auto found = evidencePositions.find(Compact::text(&id));
            if (found == evidencePositions.end()) fail();
            positions.push_back(found->second);
        }
        return terminalSequences.intern(Compact::sequence(slices(positions, terminalChunks)));
    };
    for (const auto& entry : Compact::arrays(member(observationValues, "terminalRegions"))) {
        Value items = Value::array();
        for (const auto& region : entry) {
            if (!region.is_object()) fail();
            const Value rows = Compact::array(member(region, "rowEvidenceIDs"));
            const Value supplementary = Compact::array(member(region, "supplementaryEvidenceIDs"));
            for (const auto& id : rows) Compact::text(&id);
            for (const auto& id : supplementary) Compact::text(&id);
            Value metadata = region;
            metadata.erase("rowEvidenceIDs");
            metadata.erase("supplementaryEvidenceIDs");
            const std::int64_t metadataPosition = terminalMetadata.intern(metadata);
            const std::int64_t rowSequence = idSequence(&rows);
            const std::int64_t supplementarySequence = idSequence(&supplementary);
            items.push_back(Value::array({metadataPosition, rowSequence, supplementarySequence}));
        }
        regions.push_back(std::move(items));
    }
    observationValues["diagnostics"] = std::move(diagnostics);
    observationValues["terminalRegions"] = std::move(regions);

    // Moment rows with their common prefixes written once.
    std::vector<std::string> isoTexts, timestampTexts;
    for (const auto& moment : moments.values()) {
        isoTexts.push_back(Compact::text(&moment[1]));
        timestampTexts.push_back(Compact::canonical(moment[2]));
    }
    const std::string isoPrefix = Compact::commonPrefix(isoTexts);
    const std::string timestampPrefix = Compact::commonPrefix(timestampTexts);
    Value momentRows = Value::array();
    for (std::size_t i = 0; i < moments.size(); ++i) {
        momentRows.push_back(Value::array({moments.values()[i][0], isoTexts[i].substr(isoPrefix.size()),
                                           timestampTexts[i].substr(timestampPrefix.size())}));
    }

    const Value* context = member(input, "context");
    const Value* evidenceMetadata = member(input, "evidenceMetadata");
    if (!context || !evidenceMetadata) fail();
    std::vector<std::int64_t> referenceEvidence, referenceMetadataPositions;
    for (const auto& pair : references.values()) {
        referenceEvidence.push_back(pair[0].get<std::int64_t>());
        referenceMetadataPositions.push_back(pair[1].get<std::int64_t>());
    }
    Value prefixes = Value::object();
    prefixes["iso"] = isoPrefix;
    prefixes["timestamp"] = timestampPrefix;

    Value result = Value::object();
    result["format"] = std::string(format);
    result["blockIDsStorage"] = "original-session-context";
    result["context"] = *context;
    result["evidenceMetadata"] = *evidenceMetadata;
    result["evidence"] = std::move(evidenceRows);
    result["evidenceMetadataIndexes"] = Compact::sequence(metadataPositions);
    result["literalTextBlocks"] = blocks.take();
    result["textSequences"] = textSequences.take();
    result["referenceColumns"] =
        Value::array({Compact::sequence(referenceEvidence), Compact::sequence(referenceMetadataPositions)});
    result["referenceMetadata"] = referenceMetadata.take();
    result["referenceChunks"] = referenceChunks.take();
    result["moments"] = std::move(momentRows);
    result["momentPrefixes"] = std::move(prefixes);
    result["observationCount"] = static_cast<std::int64_t>(observations.size());
    result["observationColumns"] = std::move(columns);
    result["observationValues"] = std::move(observationValues);
    result["diagnosticEntries"] = diagnosticEntries.take();
    result["terminalMetadata"] = terminalMetadata.take();
    result["terminalEvidenceSequences"] = terminalSequences.take();
    result["terminalChunks"] = terminalChunks.take();
    return Compact::canonical(result);
}

std::string compact(std::string_view contextBytes) {
    return compactLiteral(CompactUnderstandingInput::compactV1(contextBytes));
}

std::string expand(std::string_view bytes, std::size_t maximumBytes) {
    const Value input = Compact::readDocument(bytes);
    if (!input.is_object()) fail();
    Compact::ExpansionBudget budget(maximumBytes);
    const Value* formatValue = member(input, "format");
    if (!formatValue || !formatValue->is_string() || *formatValue != format) fail();
    const Value* storage = member(input, "blockIDsStorage");
    if (!storage || !storage->is_string() || *storage != "original-session-context") fail();
    Value result = Compact::object(member(input, "context"));
    if (result.contains("evidence") || result.contains("observations")) fail();

    // Evidence.
    const Value& rows = Compact::arrays(member(input, "evidence"));
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    for (const auto& row : rows) {
        if (row.size() != 2) fail();
        ids.push_back(Compact::text(&row[0]));
        if (!seen.insert(ids.back()).second) fail();
    }
    const Value& evidenceMetadata = Compact::array(member(input, "evidenceMetadata"));
    const auto metadataIndexes = Compact::unpackIntegers(member(input, "evidenceMetadataIndexes"));
    const Value& textSequences = Compact::array(member(input, "textSequences"));
    if (metadataIndexes.size() != rows.size()) fail();
    const Value& literalTextBlocks = Compact::array(member(input, "literalTextBlocks"));
    for (const auto& block : literalTextBlocks) Compact::text(&block);
    Value evidence = Value::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto m = metadataIndexes[i];
        if (m < 0 || static_cast<std::uint64_t>(m) >= evidenceMetadata.size()) fail();
        const Value& metadata = evidenceMetadata[std::size_t(m)];
        if (!metadata.is_object() || metadata.contains("id") || metadata.contains("text")) fail();
        std::vector<std::size_t> blockList;
        if (rows[i][1].is_string()) {
            for (const auto s : positionsIn(&rows[i][1], textSequences.size())) {
                const auto part = positionsIn(&textSequences[s], literalTextBlocks.size());
                budget.charge(part.size());
                blockList.insert(blockList.end(), part.begin(), part.end());
            }
        } else {
            const auto b = Compact::integer(&rows[i][1]);
            if (b < 0 || static_cast<std::uint64_t>(b) >= literalTextBlocks.size()) fail();
            blockList.push_back(std::size_t(b));
        }
        std::string itemText;
        for (const auto b : blockList) {
            const auto& block = literalTextBlocks[b].get_ref<const std::string&>();
            budget.charge(block.size());
            itemText += block;
        }
        Value item = metadata;
        item["id"] = ids[i];
        item["text"] = std::move(itemText);
        evidence.push_back(std::move(item));
    }
    result["evidence"] = std::move(evidence);

    // References.
    const Value& referenceColumns = Compact::array(member(input, "referenceColumns"));
    if (referenceColumns.size() != 2) fail();
    const auto referenceEvidence = Compact::unpackIntegers(&referenceColumns[0]);
    const auto referenceMetadataPositions = Compact::unpackIntegers(&referenceColumns[1]);
    if (referenceEvidence.size() != referenceMetadataPositions.size()) fail();
    const Value& referenceMetadata = Compact::array(member(input, "referenceMetadata"));
    std::vector<Value> references;
    std::vector<std::size_t> referenceSizes;
    for (std::size_t j = 0; j < referenceEvidence.size(); ++j) {
        const auto r = referenceMetadataPositions[j];
        if (r < 0 || static_cast<std::uint64_t>(r) >= referenceMetadata.size()) fail();
        const Value& metadata = referenceMetadata[std::size_t(r)];
        if (!metadata.is_object() || metadata.contains("evidenceID") || metadata.contains("blockIDs")) fail();
        const auto e = referenceEvidence[j];
        if (e < 0 || static_cast<std::uint64_t>(e) >= ids.size()) fail();
        Value reference = metadata;
        reference["evidenceID"] = ids[std::size_t(e)];
        referenceSizes.push_back(Compact::canonical(reference).size() + 1);
        references.push_back(std::move(reference));
    }
    const Value& referenceChunks = Compact::array(member(input, "referenceChunks"));

    // Moments.
    const Value& prefixes = Compact::object(member(input, "momentPrefixes"));
    const std::string isoPrefix = Compact::text(member(prefixes, "iso"));
    const std::string timestampPrefix = Compact::text(member(prefixes, "timestamp"));
    std::vector<Value> moments;
    for (const auto& moment : Compact::arrays(member(input, "moments"))) {
        if (moment.size() != 3) fail();
        for (const auto& element : moment) Compact::text(&element);
        Value timestamp = Platform::JSON::parse(timestampPrefix + moment[2].get<std::string>());
        if (!timestamp.is_number() || !std::isfinite(timestamp.get<double>())) fail();
        moments.push_back(Value::array({moment[0], isoPrefix + moment[1].get<std::string>(), std::move(timestamp)}));
    }

    // Observation value tables.
    Value observationValues = Compact::object(member(input, "observationValues"));
    if (observationValues.size() != dictionaryFields.size()) fail();
    for (const auto field : dictionaryFields) {
        if (!observationValues.contains(std::string(field))) fail();
    }
    const Value& diagnosticEntries = Compact::array(member(input, "diagnosticEntries"));
    Value diagnostics = Compact::arrays(member(observationValues, "diagnostics"));
    for (auto& entry : diagnostics) {
        Value resolved = Value::array();
        for (const auto& position : entry) {
            const auto d = Compact::integer(&position);
            if (d < 0 || static_cast<std::uint64_t>(d) >= diagnosticEntries.size()) fail();
            resolved.push_back(diagnosticEntries[std::size_t(d)]);
        }
        entry = std::move(resolved);
    }
    observationValues["diagnostics"] = std::move(diagnostics);
    const Value& terminalMetadata = Compact::array(member(input, "terminalMetadata"));
    const Value& terminalSequences = Compact::array(member(input, "terminalEvidenceSequences"));
    const Value& terminalChunks = Compact::array(member(input, "terminalChunks"));
    Value regions = Compact::arrays(member(observationValues, "terminalRegions"));
    const auto evidenceIDs = [&](const Value& position) {
        const auto q = Compact::integer(&position);
        if (q < 0 || static_cast<std::uint64_t>(q) >= terminalSequences.size()) fail();
        Value list = Value::array();
        for (const auto k : positionsIn(&terminalSequences[std::size_t(q)], terminalChunks.size())) {
            for (const auto p : positionsIn(&terminalChunks[k], ids.size())) {
                budget.charge(ids[p].size() + 3);
                list.push_back(ids[p]);
            }
        }
        return list;
    };
    for (auto& entry : regions) {
        for (auto& item : entry) {
            if (!item.is_array() || item.size() != 3) fail();
            const auto t = Compact::integer(&item[0]);
            if (t < 0 || static_cast<std::uint64_t>(t) >= terminalMetadata.size()) fail();
            const Value& metadata = terminalMetadata[std::size_t(t)];
            if (!metadata.is_object() || metadata.contains("rowEvidenceIDs") ||
                metadata.contains("supplementaryEvidenceIDs"))
                fail();
            Value region = metadata;
            region["rowEvidenceIDs"] = evidenceIDs(item[1]);
            region["supplementaryEvidenceIDs"] = evidenceIDs(item[2]);
            item = std::move(region);
        }
    }
    observationValues["terminalRegions"] = std::move(regions);

    // Observation columns.
    const Value* countValue = member(input, "observationCount");
    const auto count = Compact::integer(countValue);
    if (count < 0 || count > maximumObservations) fail();
    std::vector<Value> observations(static_cast<std::size_t>(count), Value::object());
    const Value& columns = Compact::object(member(input, "observationColumns"));
    for (auto it = columns.begin(); it != columns.end(); ++it) {
        const Value& column = Compact::object(&it.value());
        const Value& values = Compact::array(member(column, "values"));
        const auto indexes = Compact::unpackIntegers(member(column, "indexes"));
        if (indexes.size() != observations.size()) fail();
        std::vector<std::size_t> sizes(values.size(), 0);
        for (std::size_t k = 0; k < indexes.size(); ++k) {
            const auto x = indexes[k];
            if (x == -1) continue;
            if (x < 0 || static_cast<std::uint64_t>(x) >= values.size()) fail();
            if (sizes[std::size_t(x)] == 0) sizes[std::size_t(x)] = Compact::canonical(values[std::size_t(x)]).size() + 1;
            budget.charge(sizes[std::size_t(x)] + it.key().size());
            observations[k][it.key()] = values[std::size_t(x)];
        }
    }

    // Resolution of positions.
    std::array<std::vector<std::size_t>, dictionaryFields.size()> entrySizes;
    Value observationList = Value::array();
    for (auto& observation : observations) {
        if (const Value* shown = member(observation, "evidence")) {
            Value list = Value::array();
            for (const auto c : positionsIn(shown, referenceChunks.size())) {
                for (const auto r : positionsIn(&referenceChunks[c], references.size())) {
                    budget.charge(referenceSizes[r]);
                    list.push_back(references[r]);
                }
            }
            observation["evidence"] = std::move(list);
        }
        for (std::size_t f = 0; f < dictionaryFields.size(); ++f) {
            const std::string field(dictionaryFields[f]);
            const Value* value = member(observation, field);
            if (!value) continue;
            const auto v = Compact::integer(value);
            const Value& table = Compact::array(member(observationValues, field));
            if (v < 0 || static_cast<std::uint64_t>(v) >= table.size()) fail();
            auto& sizes = entrySizes[f];
            if (sizes.empty()) sizes.assign(table.size(), 0);
            if (sizes[std::size_t(v)] == 0) sizes[std::size_t(v)] = Compact::canonical(table[std::size_t(v)]).size() + 1;
            budget.charge(sizes[std::size_t(v)]);
            observation[field] = table[std::size_t(v)];
        }
        const auto restore = [&](std::string_view name, const std::array<std::string_view, 3>& fields) {
            const Value* value = member(observation, name);
            if (!value) return;
            const auto v = Compact::integer(value);
            observation.erase(std::string(name));
            if (v < 0 || static_cast<std::uint64_t>(v) >= moments.size()) fail();
            for (const auto field : fields) {
                if (observation.contains(std::string(field))) fail();
            }
            for (std::size_t i = 0; i < 3; ++i) observation[std::string(fields[i])] = moments[std::size_t(v)][i];
        };
        restore("moment", momentFields);
        restore("snapshotMoment", snapshotMomentFields);
        observationList.push_back(std::move(observation));
    }
    result["observations"] = std::move(observationList);
    return Compact::canonical(result);
}

} // namespace UnderstandingEngine::LiteralBlockUnderstandingInput
