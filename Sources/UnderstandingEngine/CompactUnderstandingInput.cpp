#include "UnderstandingEngine/CompactUnderstandingInput.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"

namespace UnderstandingEngine {

CompactUnderstandingInputError::CompactUnderstandingInputError()
    : Platform::Error("The compact context is invalid; no source can be reconstructed.") {}

std::string CompactUnderstandingInputError::typeName() const { return "CompactUnderstandingInputError"; }

namespace CompactUnderstandingInput {

namespace {

constexpr std::size_t chunkLength = 16;
constexpr std::array<std::string_view, 5> keyedNames = {"diagnostics", "source", "terminalRegions",
                                                        "vazozerTextSummary", "focusedTerminal"};
constexpr double twoToThe63 = 9223372036854775808.0;

// A tree of key lists with shared prefixes; children are kept small and found by a short scan.
template <class Key>
class PrefixTree {
public:
    struct Node {
        bool terminal = false;
        std::vector<std::pair<Key, std::uint32_t>> children;
    };

    PrefixTree() : nodes_(1) {}

    template <class Keys>
    void insert(const Keys& keys) {
        std::uint32_t at = 0;
        for (const auto& key : keys) {
            const auto found = find(at, Key(key));
            if (found) {
                at = *found;
            } else {
                const auto created = static_cast<std::uint32_t>(nodes_.size());
                nodes_.push_back(Node{});
                nodes_[at].children.emplace_back(Key(key), created);
                at = created;
            }
        }
        nodes_[at].terminal = true;
    }

    std::optional<std::uint32_t> find(std::uint32_t at, Key key) const {
        for (const auto& [childKey, child] : nodes_[at].children) {
            if (childKey == key) return child;
        }
        return std::nullopt;
    }

    const Node& node(std::uint32_t at) const { return nodes_[at]; }

private:
    std::vector<Node> nodes_;
};

bool isSorted(const std::vector<std::string>& keys) { return std::is_sorted(keys.begin(), keys.end()); }

std::vector<std::string> sortedKeys(const Value& object) {
    std::vector<std::string> keys;
    keys.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    if (!isSorted(keys)) std::sort(keys.begin(), keys.end());
    return keys;
}

Value keyList(const std::vector<std::string>& keys) {
    Value list = Value::array();
    for (const auto& key : keys) list.push_back(key);
    return list;
}

std::optional<std::int64_t> parseInteger(std::string_view token) {
    if (token.empty()) return std::nullopt;
    bool negative = false;
    if (token.front() == '+' || token.front() == '-') {
        negative = token.front() == '-';
        token.remove_prefix(1);
    }
    if (token.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (const char c : token) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > largest + 1) return std::nullopt;
        return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > largest) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

Value integerList(const std::vector<std::int64_t>& values) {
    Value list = Value::array();
    for (const auto value : values) list.push_back(value);
    return list;
}

bool isInteger(const Value& value) {
    if (!value.is_number()) return false;
    // The bound is tested on the double-precision value, so 2^63 - 1 itself is refused.
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>()) < twoToThe63;
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>()) < twoToThe63;
    const double number = value.get<double>();
    return std::isfinite(number) && number >= -twoToThe63 && number < twoToThe63 && number == std::trunc(number);
}

// ---- Version 2 --------------------------------------------------------------------------------

constexpr std::array<std::string_view, 3> momentKeys = {"id", "observedAtISO8601", "timestamp"};
constexpr std::array<std::string_view, 3> snapshotMomentKeys = {"snapshotRecordID", "sourceVazozerdAtISO8601",
                                                                "snapshotTimestamp"};

bool isCanonicalEvidenceNumbering(const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] != "e" + std::to_string(i + 1)) return false;
    }
    return true;
}

Value compactV2(const Value& input) {
    Value result = input;

    // Evidence rows and their texts.
    const Value& evidence = arrays(member(input, "evidence"));
    for (const auto& row : evidence) {
        if (row.empty() || !row[0].is_string()) fail();
    }
    for (const auto& row : evidence) {
        if (row.size() != 3 || !row[2].is_string()) fail();
    }
    std::vector<std::string> ids;
    std::unordered_map<std::string, std::int64_t> idPositions;
    for (std::size_t i = 0; i < evidence.size(); ++i) {
        ids.push_back(evidence[i][0].get<std::string>());
        idPositions.emplace(ids.back(), static_cast<std::int64_t>(i));
    }
    PrefixTree<std::uint8_t> textTree;
    for (const auto& row : evidence) {
        for (const auto line : textLines(row[2].get_ref<const std::string&>())) textTree.insert(line);
    }
    ValueTable textNodes;
    const auto textNode = [&](std::string_view line) -> std::int64_t {
        std::int64_t previous = -1;
        std::string fragment;
        std::uint32_t at = 0;
        for (const char c : line) {
            const auto child = textTree.find(at, static_cast<std::uint8_t>(c));
            if (!child) fail();
            at = *child;
            fragment.push_back(c);
            const auto& node = textTree.node(at);
            const bool cut = node.terminal || (node.children.size() != 1 && fragment.size() >= 32);
            if (!cut || !Platform::Text::isValidUTF8(fragment)) continue;
            Value nodeValue = previous < 0 ? Value(fragment) : Value::array({previous, fragment});
            previous = textNodes.intern(nodeValue);
            fragment.clear();
        }
        if (!fragment.empty()) fail();
        return previous;
    };
    Value evidenceRows = Value::array();
    for (const auto& row : evidence) {
        std::vector<std::int64_t> lineIDs;
        for (const auto line : textLines(row[2].get_ref<const std::string&>())) lineIDs.push_back(textNode(line));
        const Value reference = lineIDs.size() == 1 ? Value(lineIDs.front()) : Value(sequence(lineIDs));
        evidenceRows.push_back(Value::array({row[1], reference}));
    }
    result["evidence"] = std::move(evidenceRows);
    result["textNodes"] = textNodes.take();
    if (isCanonicalEvidenceNumbering(ids)) {
        Value numbering = Value::object();
        numbering["count"] = static_cast<std::int64_t>(ids.size());
        numbering["prefix"] = "e";
        numbering["start"] = 1;
        result["evidenceIDs"] = std::move(numbering);
    } else {
        result["evidenceIDs"] = keyList(ids);
    }

    // Block paths as a tree of path nodes.
    const Value& blockPaths = array(member(input, "blockPaths"));
    std::vector<std::vector<std::int64_t>> paths;
    for (const auto& path : blockPaths) paths.push_back(integers(&path));
    PrefixTree<std::int64_t> pathTree;
    for (const auto& path : paths) pathTree.insert(path);
    ValueTable pathNodes;
    Value blockPathEnds = Value::array();
    for (const auto& path : paths) {
        std::int64_t previous = -1;
        std::vector<std::int64_t> collected;
        std::uint32_t at = 0;
        for (const auto segment : path) {
            const auto child = pathTree.find(at, segment);
            if (!child) fail();
            at = *child;
            collected.push_back(segment);
            const auto& node = pathTree.node(at);
            if (node.terminal || node.children.size() != 1) {
                previous = pathNodes.intern(Value::array({previous, sequence(collected)}));
                collected.clear();
            }
        }
        blockPathEnds.push_back(previous);
    }
    result.erase("blockPaths");
    result["pathNodes"] = pathNodes.take();
    result["blockPathEnds"] = std::move(blockPathEnds);

    // Reference chunks.
    Value chunks = Value::array();
    for (const auto& chunk : array(member(input, "referenceChunks"))) chunks.push_back(sequence(integers(&chunk)));
    result["referenceChunks"] = std::move(chunks);

    // References as three columns.
    const Value& referenceLayouts = array(member(input, "referenceLayouts"));
    const Value& references = array(member(input, "references"));
    ValueTable referenceMetadata;
    std::array<Value, 3> columns = {Value::array(), Value::array(), Value::array()};
    for (const auto& referenceRow : references) {
        Value reference = row(&referenceRow, referenceLayouts);
        const auto blocks = integers(member(reference, "blockIDs"));
        const std::string evidenceID = text(member(reference, "evidenceID"));
        reference.erase("blockIDs");
        reference.erase("evidenceID");
        columns[0].push_back(referenceMetadata.intern(reference));
        columns[1].push_back(blocks.size() == 1 ? Value(blocks.front()) : integerList(blocks));
        const auto found = idPositions.find(evidenceID);
        columns[2].push_back(found == idPositions.end() ? Value(evidenceID) : Value(found->second));
    }
    result.erase("references");
    result.erase("referenceLayouts");
    result["referenceCount"] = static_cast<std::int64_t>(references.size());
    result["referenceColumns"] =
        Value::array({packIntegers(columns[0]), packIntegers(columns[1]), packIntegers(columns[2])});
    result["referenceMetadata"] = referenceMetadata.take();

    // Observation values: single diagnostics and terminal-region metadata become tables.
    Value observationValues = object(member(input, "observationValues"));
    const Value& diagnostics = array(member(observationValues, "diagnostics"));
    const Value& regions = array(member(observationValues, "terminalRegions"));
    ValueTable diagnosticsEntries;
    Value rewrittenDiagnostics = Value::array();
    for (const auto& entry : diagnostics) {
        if (!entry.is_array()) {
            rewrittenDiagnostics.push_back(entry);
            continue;
        }
        Value positions = Value::array();
        for (const auto& diagnostic : entry) positions.push_back(diagnosticsEntries.intern(diagnostic));
        rewrittenDiagnostics.push_back(std::move(positions));
    }
    ValueTable terminalRegionMetadata;
    Value rewrittenRegions = Value::array();
    for (const auto& entry : regions) {
        const bool objects = entry.is_array() && std::all_of(entry.begin(), entry.end(),
                                                             [](const Value& region) { return region.is_object(); });
        if (!objects) {
            rewrittenRegions.push_back(entry);
            continue;
        }
        Value items = Value::array();
        for (const auto& region : entry) {
            const auto isTextList = [&](std::string_view key) {
                const Value* list = member(region, key);
                return list && list->is_array() &&
                       std::all_of(list->begin(), list->end(), [](const Value& id) { return id.is_string(); });
            };
            if (!isTextList("rowEvidenceIDs") || !isTextList("supplementaryEvidenceIDs")) {
                items.push_back(region);
                continue;
            }
            Value metadata = region;
            metadata.erase("rowEvidenceIDs");
            metadata.erase("supplementaryEvidenceIDs");
            items.push_back(Value::array({terminalRegionMetadata.intern(metadata),
                                          packEvidenceIDs(region["rowEvidenceIDs"]),
                                          packEvidenceIDs(region["supplementaryEvidenceIDs"])}));
        }
        rewrittenRegions.push_back(std::move(items));
    }
    observationValues["diagnostics"] = std::move(rewrittenDiagnostics);
    observationValues["terminalRegions"] = std::move(rewrittenRegions);
    result["diagnosticsEntries"] = diagnosticsEntries.take();
    result["terminalRegionMetadata"] = terminalRegionMetadata.take();
    result["observationValues"] = std::move(observationValues);

    // Observations and their moments.
    const Value& observationLayouts = array(member(input, "observationLayouts"));
    const Value& observationRows = array(member(input, "observations"));
    std::vector<Value> observations;
    ValueTable moments;
    for (const auto& observationRow : observationRows) {
        Value observation = row(&observationRow, observationLayouts);
        if (observation.contains("moment") || observation.contains("snapshotMoment")) fail();
        const auto group = [&](std::string_view name, const std::array<std::string_view, 3>& keys) {
            const Value* first = member(observation, keys[0]);
            const Value* second = member(observation, keys[1]);
            const Value* third = member(observation, keys[2]);
            if (!first || !second || !third) return;
            if (!first->is_string() || !second->is_string() || !third->is_number()) return;
            const std::int64_t id = moments.intern(Value::array({*first, *second, *third}));
            for (const auto key : keys) observation.erase(std::string(key));
            observation[std::string(name)] = id;
        };
        group("moment", momentKeys);
        group("snapshotMoment", snapshotMomentKeys);
        observations.push_back(std::move(observation));
    }
    std::vector<std::string> isoTexts;
    std::vector<std::string> timestampTexts;
    for (const auto& moment : moments.values()) {
        isoTexts.push_back(moment[1].get<std::string>());
        timestampTexts.push_back(canonical(moment[2]));
    }
    const std::string isoPrefix = commonPrefix(isoTexts);
    const std::string timestampPrefix = commonPrefix(timestampTexts);
    Value momentRows = Value::array();
    for (std::size_t i = 0; i < moments.size(); ++i) {
        momentRows.push_back(Value::array({moments.values()[i][0], isoTexts[i].substr(isoPrefix.size()),
                                           timestampTexts[i].substr(timestampPrefix.size())}));
    }
    Value prefixes = Value::object();
    prefixes["iso"] = isoPrefix;
    prefixes["timestamp"] = timestampPrefix;
    result["momentPrefixes"] = std::move(prefixes);
    result["moments"] = std::move(momentRows);

    std::set<std::string> keys;
    for (const auto& observation : observations) {
        for (auto it = observation.begin(); it != observation.end(); ++it) keys.insert(it.key());
    }
    Value observationColumns = Value::object();
    for (const auto& key : keys) {
        ValueTable column;
        std::vector<std::int64_t> positions;
        for (const auto& observation : observations) {
            const Value* value = member(observation, key);
            positions.push_back(value ? column.intern(*value) : -1);
        }
        Value values;
        if (key == "evidence") {
            values = Value::array();
            for (const auto& value : column.values()) values.push_back(sequence(integers(&value)));
        } else {
            values = packIntegers(column.take());
        }
        observationColumns[key] = Value::array({std::move(values), sequence(positions)});
    }
    result.erase("observations");
    result.erase("observationLayouts");
    result["observationColumns"] = std::move(observationColumns);
    result["observationCount"] = static_cast<std::int64_t>(observations.size());
    result["format"] = std::string(format);
    return result;
}

std::int64_t boundedCount(const Value* value) {
    const std::int64_t count = integer(value);
    if (count < 0 || count > maximumUnpackedIntegers) fail();
    return count;
}

Value expandV2(const Value& input, ExpansionBudget& budget) {
    Value result = input;

    // Text nodes.
    const Value& textNodeValues = array(member(input, "textNodes"));
    std::vector<std::string> fullTexts;
    fullTexts.reserve(textNodeValues.size());
    for (std::size_t i = 0; i < textNodeValues.size(); ++i) {
        const Value& node = textNodeValues[i];
        if (node.is_string()) {
            fullTexts.push_back(node.get<std::string>());
        } else if (node.is_array() && node.size() == 2 && node[1].is_string()) {
            const auto parent = static_cast<std::size_t>(index(&node[0], i));
            budget.charge(fullTexts[parent].size() + node[1].get_ref<const std::string&>().size());
            fullTexts.push_back(fullTexts[parent] + node[1].get<std::string>());
        } else {
            fail();
        }
    }

    // Evidence ids.
    const Value* idsValue = member(input, "evidenceIDs");
    std::vector<std::string> ids;
    if (idsValue && idsValue->is_array()) {
        for (const auto& id : *idsValue) ids.push_back(text(&id));
    } else if (idsValue && idsValue->is_object()) {
        const Value* prefix = member(*idsValue, "prefix");
        if (!prefix || !prefix->is_string() || *prefix != "e") fail();
        if (integer(member(*idsValue, "start")) != 1) fail();
        const std::int64_t count = boundedCount(member(*idsValue, "count"));
        for (std::int64_t i = 1; i <= count; ++i) ids.push_back("e" + std::to_string(i));
    } else {
        fail();
    }

    // Evidence rows.
    const Value& evidence = array(member(input, "evidence"));
    if (evidence.size() != ids.size()) fail();
    Value evidenceRows = Value::array();
    for (std::size_t i = 0; i < evidence.size(); ++i) {
        const Value& row = evidence[i];
        if (!row.is_array() || row.size() != 2) fail();
        const std::vector<std::int64_t> nodes =
            row[1].is_string() ? unpackIntegers(&row[1]) : std::vector<std::int64_t>{integer(&row[1])};
        std::string fullText;
        for (const auto node : nodes) {
            if (node < 0 || static_cast<std::size_t>(node) >= fullTexts.size()) fail();
            budget.charge(fullTexts[static_cast<std::size_t>(node)].size() + 1);
            fullText += fullTexts[static_cast<std::size_t>(node)];
        }
        evidenceRows.push_back(Value::array({ids[i], row[0], std::move(fullText)}));
    }
    result["evidence"] = std::move(evidenceRows);

    // Path nodes and block paths.
    const Value& pathNodeValues = array(member(input, "pathNodes"));
    std::vector<std::vector<std::int64_t>> nodePaths;
    for (std::size_t i = 0; i < pathNodeValues.size(); ++i) {
        const Value& node = pathNodeValues[i];
        if (!node.is_array() || node.size() != 2) fail();
        const std::int64_t parent = integer(&node[0]);
        if (parent < -1 || parent >= static_cast<std::int64_t>(i)) fail();
        const auto segments = unpackIntegers(&node[1]);
        if (std::any_of(segments.begin(), segments.end(), [](std::int64_t s) { return s < 0; })) fail();
        std::vector<std::int64_t> path = parent < 0 ? std::vector<std::int64_t>{} : nodePaths[std::size_t(parent)];
        budget.charge(8 * (path.size() + segments.size()));
        path.insert(path.end(), segments.begin(), segments.end());
        nodePaths.push_back(std::move(path));
    }
    Value blockPaths = Value::array();
    for (const auto& end : array(member(input, "blockPathEnds"))) {
        const auto node = static_cast<std::size_t>(index(&end, nodePaths.size()));
        budget.charge(8 * nodePaths[node].size());
        blockPaths.push_back(integerList(nodePaths[node]));
    }
    result["blockPaths"] = std::move(blockPaths);

    // Reference chunks.
    Value chunks = Value::array();
    for (const auto& chunk : array(member(input, "referenceChunks"))) {
        const auto positions = unpackIntegers(&chunk);
        budget.charge(8 * positions.size());
        chunks.push_back(integerList(positions));
    }
    result["referenceChunks"] = std::move(chunks);

    // References.
    const std::int64_t referenceCount = boundedCount(member(input, "referenceCount"));
    const Value& columnValues = array(member(input, "referenceColumns"));
    if (columnValues.size() != 3) fail();
    std::array<Value, 3> columns;
    for (std::size_t c = 0; c < 3; ++c) {
        columns[c] = unpackIntegerValues(&columnValues[c]);
        if (columns[c].size() != static_cast<std::size_t>(referenceCount)) fail();
    }
    const Value& referenceMetadata = array(member(input, "referenceMetadata"));
    ValueTable referenceLayouts;
    Value references = Value::array();
    for (std::size_t r = 0; r < static_cast<std::size_t>(referenceCount); ++r) {
        const Value& metadata = referenceMetadata[static_cast<std::size_t>(index(&columns[0][r], referenceMetadata.size()))];
        if (!metadata.is_object() || metadata.contains("blockIDs") || metadata.contains("evidenceID")) fail();
        Value reference = metadata;
        reference["blockIDs"] = columns[1][r].is_array() ? integerList(integers(&columns[1][r]))
                                                         : Value::array({integer(&columns[1][r])});
        if (columns[2][r].is_string()) {
            reference["evidenceID"] = columns[2][r];
        } else {
            reference["evidenceID"] = ids[static_cast<std::size_t>(index(&columns[2][r], ids.size()))];
        }
        const auto keys = sortedKeys(reference);
        Value referenceRow = Value::array({referenceLayouts.intern(keyList(keys))});
        for (const auto& key : keys) referenceRow.push_back(reference[key]);
        references.push_back(std::move(referenceRow));
    }
    result["references"] = std::move(references);
    result["referenceLayouts"] = referenceLayouts.take();

    // Diagnostics.
    Value observationValues = object(member(input, "observationValues"));
    const Value& diagnosticsEntries = array(member(input, "diagnosticsEntries"));
    Value diagnostics = array(member(observationValues, "diagnostics"));
    for (auto& entry : diagnostics) {
        if (!entry.is_array()) continue;
        Value resolved = Value::array();
        for (const auto& position : entry) {
            resolved.push_back(diagnosticsEntries[static_cast<std::size_t>(index(&position, diagnosticsEntries.size()))]);
        }
        entry = std::move(resolved);
    }
    observationValues["diagnostics"] = std::move(diagnostics);

    // Terminal regions.
    const Value& terminalRegionMetadata = array(member(input, "terminalRegionMetadata"));
    Value regions = array(member(observationValues, "terminalRegions"));
    for (auto& entry : regions) {
        if (!entry.is_array()) continue;
        for (auto& item : entry) {
            if (item.is_object()) continue;
            if (!item.is_array() || item.size() != 3) fail();
            const Value& metadata =
                terminalRegionMetadata[static_cast<std::size_t>(index(&item[0], terminalRegionMetadata.size()))];
            if (!metadata.is_object() || metadata.contains("rowEvidenceIDs") ||
                metadata.contains("supplementaryEvidenceIDs"))
                fail();
            Value region = metadata;
            const auto rows = unpackEvidenceIDs(&item[1]);
            const auto supplementary = unpackEvidenceIDs(&item[2]);
            budget.charge(8 * (rows.size() + supplementary.size()));
            region["rowEvidenceIDs"] = keyList(rows);
            region["supplementaryEvidenceIDs"] = keyList(supplementary);
            item = std::move(region);
        }
    }
    observationValues["terminalRegions"] = std::move(regions);
    result["observationValues"] = std::move(observationValues);

    // Moments.
    const Value& prefixes = object(member(input, "momentPrefixes"));
    const std::string isoPrefix = text(member(prefixes, "iso"));
    const std::string timestampPrefix = text(member(prefixes, "timestamp"));
    std::vector<Value> moments;
    for (const auto& moment : array(member(input, "moments"))) {
        if (!moment.is_array() || moment.size() != 3) fail();
        for (const auto& element : moment) {
            if (!element.is_string()) fail();
        }
        Value timestamp = Platform::JSON::parse(timestampPrefix + moment[2].get<std::string>());
        if (!timestamp.is_number()) fail();
        moments.push_back(Value::array({moment[0], isoPrefix + moment[1].get<std::string>(), std::move(timestamp)}));
    }

    // Observation columns.
    const std::int64_t observationCount = boundedCount(member(input, "observationCount"));
    std::vector<Value> observations(static_cast<std::size_t>(observationCount), Value::object());
    const Value& observationColumns = object(member(input, "observationColumns"));
    for (auto it = observationColumns.begin(); it != observationColumns.end(); ++it) {
        const Value& column = it.value();
        if (!column.is_array() || column.size() != 2) fail();
        const Value values = unpackIntegerValues(&column[0]);
        const auto positions = unpackIntegers(&column[1]);
        if (positions.size() != static_cast<std::size_t>(observationCount)) fail();
        std::vector<std::size_t> sizes(values.size(), 0);
        for (std::size_t j = 0; j < positions.size(); ++j) {
            if (positions[j] == -1) continue;
            Value position = positions[j];
            const auto at = static_cast<std::size_t>(index(&position, values.size()));
            if (sizes[at] == 0) sizes[at] = canonical(values[at]).size() + 1;
            budget.charge(sizes[at] + it.key().size());
            observations[j][it.key()] =
                it.key() == "evidence" ? integerList(unpackIntegers(&values[at])) : values[at];
        }
    }

    // Observations back into layout rows.
    ValueTable observationLayouts;
    Value observationRows = Value::array();
    for (auto& observation : observations) {
        const auto restore = [&](std::string_view name, const std::array<std::string_view, 3>& keys) {
            const Value* id = member(observation, name);
            if (!id) return;
            const Value position = *id;
            observation.erase(std::string(name));
            for (const auto key : keys) {
                if (observation.contains(std::string(key))) fail();
            }
            const Value& moment = moments[static_cast<std::size_t>(index(&position, moments.size()))];
            for (std::size_t k = 0; k < 3; ++k) observation[std::string(keys[k])] = moment[k];
        };
        restore("moment", momentKeys);
        restore("snapshotMoment", snapshotMomentKeys);
        const auto keys = sortedKeys(observation);
        Value observationRow = Value::array({observationLayouts.intern(keyList(keys))});
        for (const auto& key : keys) observationRow.push_back(observation[key]);
        observationRows.push_back(std::move(observationRow));
    }
    result["observations"] = std::move(observationRows);
    result["observationLayouts"] = observationLayouts.take();

    for (const auto key : {"textNodes", "evidenceIDs", "pathNodes", "blockPathEnds", "referenceCount",
                           "referenceColumns", "referenceMetadata", "diagnosticsEntries", "terminalRegionMetadata",
                           "moments", "momentPrefixes", "observationColumns", "observationCount"}) {
        result.erase(key);
    }
    result["format"] = std::string(literalFormat);
    return result;
}

Value readObject(std::string_view bytes) {
    Value root = readDocument(bytes);
    if (!root.is_object()) fail();
    return root;
}

} // namespace

// ---- Shared readers ---------------------------------------------------------------------------

std::string canonical(const Value& value) {
    return Platform::JSON::write(value, {.keys = Platform::JSON::KeyOrder::sorted,
                                         .slashes = Platform::JSON::Slashes::raw,
                                         .layout = Platform::JSON::Layout::compact});
}

void fail() { throw CompactUnderstandingInputError(); }

Value readDocument(std::string_view bytes) {
    Value root = Platform::JSON::parse(bytes);
    if (!root.is_object() && !root.is_array()) {
        throw Platform::JSON::DecodingError(Platform::JSON::DecodingError::Case::dataCorrupted, "",
                                            "The top level is neither an object nor a list.");
    }
    return root;
}

const Value* member(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

const Value& object(const Value* value) {
    if (!value || !value->is_object()) fail();
    return *value;
}

const Value& array(const Value* value) {
    if (!value || !value->is_array()) fail();
    return *value;
}

const Value& records(const Value* value) {
    const Value& list = array(value);
    for (const auto& element : list) {
        if (!element.is_object()) fail();
    }
    return list;
}

const Value& arrays(const Value* value) {
    const Value& list = array(value);
    for (const auto& element : list) {
        if (!element.is_array()) fail();
    }
    return list;
}

const std::string& text(const Value* value) {
    if (!value || !value->is_string()) fail();
    return value->get_ref<const std::string&>();
}

std::int64_t integer(const Value* value) {
    if (!value || !isInteger(*value)) fail();
    if (value->is_number_unsigned()) return static_cast<std::int64_t>(value->get<std::uint64_t>());
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return static_cast<std::int64_t>(value->get<double>());
}

std::vector<std::int64_t> integers(const Value* value) {
    const Value& list = array(value);
    std::vector<std::int64_t> result;
    result.reserve(list.size());
    for (const auto& element : list) result.push_back(integer(&element));
    return result;
}

std::int64_t index(const Value* value, std::size_t count) {
    if (!value || !value->is_number()) fail();
    const double number = value->get<double>();
    if (!std::isfinite(number) || number < 0 || number >= static_cast<double>(count) || number != std::trunc(number))
        fail();
    if (value->is_number_unsigned()) return static_cast<std::int64_t>(value->get<std::uint64_t>());
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return static_cast<std::int64_t>(number);
}

Value row(const Value* value, const Value& layouts) {
    if (!value || !value->is_array() || value->empty() || !layouts.is_array()) fail();
    const Value& layout = layouts[static_cast<std::size_t>(index(&(*value)[0], layouts.size()))];
    if (!layout.is_array() || layout.size() != value->size() - 1) fail();
    Value result = Value::object();
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const std::string& key = text(&layout[i]);
        if (result.contains(key)) fail();
        result[key] = (*value)[i + 1];
    }
    return result;
}

std::int64_t ValueTable::intern(const Value& value) {
    std::string bytes = canonical(value);
    const auto found = indexes_.find(bytes);
    if (found != indexes_.end()) return found->second;
    const auto position = static_cast<std::int64_t>(values_.size());
    values_.push_back(value);
    indexes_.emplace(std::move(bytes), position);
    return position;
}

std::size_t ValueTable::size() const noexcept { return values_.size(); }

Value ValueTable::take() {
    Value list = Value::array();
    for (auto& value : values_) list.push_back(std::move(value));
    values_.clear();
    indexes_.clear();
    return list;
}

void ExpansionBudget::charge(std::size_t bytes) {
    if (bytes > limit_ - used_) fail();
    used_ += bytes;
}

// ---- Packing primitives -----------------------------------------------------------------------

std::string sequence(const std::vector<std::int64_t>& values) {
    std::string result;
    std::size_t p = 0;
    const auto append = [&](const std::string& token) {
        if (!result.empty()) result.push_back(' ');
        result += token;
    };
    while (p < values.size()) {
        const std::int64_t v = values[p];
        std::size_t equal = p + 1;
        while (equal < values.size() && values[equal] == v) ++equal;
        if (equal - p >= 3) {
            append(std::to_string(v) + "*" + std::to_string(equal - p));
            p = equal;
            continue;
        }
        std::size_t ascending = p + 1;
        while (ascending < values.size() && values[ascending - 1] != std::numeric_limits<std::int64_t>::max() &&
               values[ascending] == values[ascending - 1] + 1)
            ++ascending;
        if (ascending - p >= 3) {
            append(std::to_string(v) + ":" + std::to_string(values[ascending - 1]));
            p = ascending;
            continue;
        }
        append(std::to_string(v));
        ++p;
    }
    return result;
}

Value packIntegers(const Value& list) {
    std::vector<std::int64_t> values;
    values.reserve(list.size());
    for (const auto& value : list) {
        if (!isInteger(value)) return list;
        values.push_back(integer(&value));
    }
    return sequence(values);
}

Value packEvidenceIDs(const Value& list) {
    std::vector<std::int64_t> numbers;
    for (const auto& id : list) {
        if (!id.is_string()) return list;
        const auto& idText = id.get_ref<const std::string&>();
        if (idText.size() < 2 || idText[0] != 'e') return list;
        const auto number = parseInteger(std::string_view(idText).substr(1));
        if (!number || *number < 0 || "e" + std::to_string(*number) != idText) return list;
        numbers.push_back(*number);
    }
    return "e " + sequence(numbers);
}

std::vector<std::int64_t> unpackIntegers(const Value* value) {
    const std::string& packed = text(value);
    std::vector<std::int64_t> result;
    if (packed.empty()) return result;
    for (const auto token : split(packed, ' ')) {
        const auto count = static_cast<std::int64_t>(result.size());
        const auto range = split(token, ':');
        if (range.size() == 2 && !range[0].empty() && !range[1].empty()) {
            const auto a = parseInteger(range[0]);
            const auto b = parseInteger(range[1]);
            if (a && b) {
                std::int64_t span = 0;
                if (__builtin_sub_overflow(*b, *a, &span) || span < 0 || span >= maximumUnpackedIntegers - count) fail();
                for (std::int64_t v = *a;; ++v) {
                    result.push_back(v);
                    if (v == *b) break;
                }
                continue;
            }
        }
        const auto repeat = split(token, '*');
        if (repeat.size() == 2 && !repeat[0].empty() && !repeat[1].empty()) {
            const auto v = parseInteger(repeat[0]);
            const auto n = parseInteger(repeat[1]);
            if (v && n) {
                if (*n < 1 || *n > maximumUnpackedIntegers - count) fail();
                result.insert(result.end(), static_cast<std::size_t>(*n), *v);
                continue;
            }
        }
        const auto single = parseInteger(token);
        if (!single || count >= maximumUnpackedIntegers) fail();
        result.push_back(*single);
    }
    return result;
}

Value unpackIntegerValues(const Value* value) {
    if (value && value->is_array()) return *value;
    return integerList(unpackIntegers(value));
}

std::vector<std::string> unpackEvidenceIDs(const Value* value) {
    std::vector<std::string> ids;
    if (value && value->is_array()) {
        for (const auto& id : *value) ids.push_back(text(&id));
        return ids;
    }
    const std::string& packed = text(value);
    if (packed.size() < 2 || packed.compare(0, 2, "e ") != 0) fail();
    const Value numbers = packed.substr(2);
    for (const auto number : unpackIntegers(&numbers)) {
        if (number < 0) fail();
        ids.push_back("e" + std::to_string(number));
    }
    return ids;
}

std::vector<std::string_view> textLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto feed = text.find('\n', start);
        if (feed == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, feed + 1 - start));
        start = feed + 1;
    }
    return lines;
}

std::string commonPrefix(const std::vector<std::string>& texts) {
    if (texts.empty()) return {};
    std::string_view prefix = texts.front();
    for (std::size_t i = 1; i < texts.size(); ++i) {
        const auto mismatch = std::mismatch(prefix.begin(), prefix.end(), texts[i].begin(), texts[i].end());
        prefix = prefix.substr(0, static_cast<std::size_t>(mismatch.first - prefix.begin()));
    }
    while (!prefix.empty() && !Platform::Text::isValidUTF8(prefix)) prefix.remove_suffix(1);
    return std::string(prefix);
}

// ---- Version 1 --------------------------------------------------------------------------------

namespace {

Value compactV1Object(std::string_view bytes) {
    const Value root = readObject(bytes);
    if (canonical(root) != bytes) fail();
    const Value& evidence = records(member(root, "evidence"));
    const Value& observations = records(member(root, "observations"));

    ValueTable evidenceMetadata, blockPaths, pathSegments, references, referenceChunks, observationLayouts,
        referenceLayouts;
    std::array<ValueTable, keyedNames.size()> keyed;

    Value evidenceRows = Value::array();
    for (const auto& item : evidence) {
        const std::string& id = text(member(item, "id"));
        const std::string& itemText = text(member(item, "text"));
        Value metadata = item;
        metadata.erase("id");
        metadata.erase("text");
        evidenceRows.push_back(Value::array({id, evidenceMetadata.intern(metadata), itemText}));
    }

    Value observationRows = Value::array();
    for (const auto& observation : observations) {
        const auto keys = sortedKeys(observation);
        Value observationRow = Value::array({observationLayouts.intern(keyList(keys))});
        for (const auto& key : keys) {
            const Value& value = observation[key];
            if (key == "evidence") {
                std::vector<std::int64_t> positions;
                for (const auto& reference : records(&value)) {
                    const auto referenceKeys = sortedKeys(reference);
                    Value referenceRow = Value::array({referenceLayouts.intern(keyList(referenceKeys))});
                    for (const auto& referenceKey : referenceKeys) {
                        const Value& referenceValue = reference[referenceKey];
                        if (referenceKey != "blockIDs") {
                            referenceRow.push_back(referenceValue);
                            continue;
                        }
                        Value blockList = Value::array();
                        for (const auto& blockID : array(&referenceValue)) {
                            Value segments = Value::array();
                            for (const auto segment : split(text(&blockID), '/')) {
                                segments.push_back(pathSegments.intern(Value(std::string(segment))));
                            }
                            blockList.push_back(blockPaths.intern(segments));
                        }
                        referenceRow.push_back(std::move(blockList));
                    }
                    positions.push_back(references.intern(referenceRow));
                }
                Value chunkPositions = Value::array();
                for (std::size_t start = 0; start < positions.size(); start += chunkLength) {
                    const auto end = std::min(positions.size(), start + chunkLength);
                    chunkPositions.push_back(referenceChunks.intern(integerList(
                        std::vector<std::int64_t>(positions.begin() + std::ptrdiff_t(start),
                                                  positions.begin() + std::ptrdiff_t(end)))));
                }
                observationRow.push_back(std::move(chunkPositions));
                continue;
            }
            const auto name = std::find(keyedNames.begin(), keyedNames.end(), key);
            if (name != keyedNames.end()) {
                observationRow.push_back(keyed[std::size_t(name - keyedNames.begin())].intern(value));
            } else {
                observationRow.push_back(value);
            }
        }
        observationRows.push_back(std::move(observationRow));
    }

    Value context = root;
    context.erase("evidence");
    context.erase("observations");
    Value result = Value::object();
    result["format"] = std::string(literalFormat);
    result["context"] = std::move(context);
    result["evidenceMetadata"] = evidenceMetadata.take();
    result["evidence"] = std::move(evidenceRows);
    result["observationLayouts"] = observationLayouts.take();
    result["observations"] = std::move(observationRows);
    Value observationValues = Value::object();
    for (std::size_t i = 0; i < keyedNames.size(); ++i) observationValues[std::string(keyedNames[i])] = keyed[i].take();
    result["observationValues"] = std::move(observationValues);
    result["referenceLayouts"] = referenceLayouts.take();
    result["references"] = references.take();
    result["referenceChunks"] = referenceChunks.take();
    result["blockPaths"] = blockPaths.take();
    result["pathSegments"] = pathSegments.take();
    return result;
}

std::string expandV1(const Value& input, ExpansionBudget& budget) {
    const Value* formatValue = member(input, "format");
    if (!formatValue || !formatValue->is_string() || *formatValue != literalFormat) fail();
    Value context = object(member(input, "context"));
    if (context.contains("evidence") || context.contains("observations")) fail();
    const Value& evidenceMetadata = array(member(input, "evidenceMetadata"));
    const Value& observationLayouts = array(member(input, "observationLayouts"));
    const Value& referenceLayouts = array(member(input, "referenceLayouts"));
    const Value& observationValues = object(member(input, "observationValues"));
    if (observationValues.size() != keyedNames.size()) fail();
    for (const auto name : keyedNames) {
        if (!observationValues.contains(std::string(name))) fail();
    }

    const Value& pathSegments = array(member(input, "pathSegments"));
    std::vector<std::string> blockIDs;
    for (const auto& path : array(member(input, "blockPaths"))) {
        std::string blockID;
        bool first = true;
        for (const auto& segment : array(&path)) {
            if (!first) blockID.push_back('/');
            first = false;
            blockID += text(&pathSegments[static_cast<std::size_t>(index(&segment, pathSegments.size()))]);
        }
        budget.charge(blockID.size());
        blockIDs.push_back(std::move(blockID));
    }

    std::vector<Value> references;
    std::vector<std::size_t> referenceSizes;
    for (const auto& referenceRow : array(member(input, "references"))) {
        Value reference = row(&referenceRow, referenceLayouts);
        if (reference.contains("blockIDs")) {
            Value ids = Value::array();
            for (const auto& position : array(member(reference, "blockIDs"))) {
                const auto& blockID = blockIDs[static_cast<std::size_t>(index(&position, blockIDs.size()))];
                budget.charge(blockID.size() + 3);
                ids.push_back(blockID);
            }
            reference["blockIDs"] = std::move(ids);
        }
        referenceSizes.push_back(canonical(reference).size() + 1);
        budget.charge(referenceSizes.back());
        references.push_back(std::move(reference));
    }
    const Value& referenceChunks = array(member(input, "referenceChunks"));

    Value evidence = Value::array();
    for (const auto& evidenceRow : array(member(input, "evidence"))) {
        if (!evidenceRow.is_array() || evidenceRow.size() != 3) fail();
        const std::string& id = text(&evidenceRow[0]);
        const std::string& itemText = text(&evidenceRow[2]);
        const Value& metadata = evidenceMetadata[static_cast<std::size_t>(index(&evidenceRow[1], evidenceMetadata.size()))];
        if (!metadata.is_object() || metadata.contains("id") || metadata.contains("text")) fail();
        Value item = metadata;
        item["id"] = id;
        item["text"] = itemText;
        budget.charge(id.size() + itemText.size());
        evidence.push_back(std::move(item));
    }
    context["evidence"] = std::move(evidence);

    std::array<std::vector<std::size_t>, keyedNames.size()> entrySizes;
    Value observations = Value::array();
    for (const auto& observationRow : array(member(input, "observations"))) {
        Value observation = row(&observationRow, observationLayouts);
        for (auto it = observation.begin(); it != observation.end(); ++it) {
            const std::string& key = it.key();
            if (key == "evidence") {
                Value shown = Value::array();
                for (const auto& chunkPosition : array(&it.value())) {
                    const Value& chunk =
                        referenceChunks[static_cast<std::size_t>(index(&chunkPosition, referenceChunks.size()))];
                    for (const auto& position : array(&chunk)) {
                        const auto at = static_cast<std::size_t>(index(&position, references.size()));
                        budget.charge(referenceSizes[at]);
                        shown.push_back(references[at]);
                    }
                }
                it.value() = std::move(shown);
                continue;
            }
            const auto name = std::find(keyedNames.begin(), keyedNames.end(), key);
            if (name == keyedNames.end()) continue;
            const auto n = std::size_t(name - keyedNames.begin());
            const Value& table = array(member(observationValues, key));
            const auto at = static_cast<std::size_t>(index(&it.value(), table.size()));
            auto& sizes = entrySizes[n];
            if (sizes.empty()) sizes.assign(table.size(), 0);
            if (sizes[at] == 0) sizes[at] = canonical(table[at]).size() + 1;
            budget.charge(sizes[at]);
            it.value() = table[at];
        }
        observations.push_back(std::move(observation));
    }
    context["observations"] = std::move(observations);
    return canonical(context);
}

} // namespace

std::string compactV1(std::string_view bytes) { return canonical(compactV1Object(bytes)); }

std::string compact(std::string_view bytes) {
    const Value factored = readObject(compactV1(bytes));
    return canonical(compactV2(factored));
}

std::string expand(std::string_view bytes, std::size_t maximumBytes) {
    Value root = readObject(bytes);
    ExpansionBudget budget(maximumBytes);
    const Value* formatValue = member(root, "format");
    if (formatValue && formatValue->is_string() && *formatValue == format) root = expandV2(root, budget);
    return expandV1(root, budget);
}

} // namespace CompactUnderstandingInput

} // namespace UnderstandingEngine
