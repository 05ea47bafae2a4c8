#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInputSupport.hpp"

namespace UnderstandingEngine {

using namespace HourlyModelText;

namespace {

using Error = HourlyMemoryInputError;
using Part = HourlyMemoryVersionedModelInput::Part;
using Definition = HourlyMemoryVersionedModelInput::Definition;

[[noreturn]] void invalidInput() { throw Error(Error::Case::invalidInput); }

constexpr std::size_t fragmentBytes = 2'048;

constexpr std::string_view legend =
    "Chaque observation porte un identifiant unique vXoY : Y est son rang dans la chronologie, X le numéro de sa "
    "version complète vX (source, état exact, champs, visibilité et terminaux). Cite vXoY pour le texte de cette "
    "source ; cite le repère de champ vXoYfM imprimé dans la chronologie pour un état editing. Une observation sans "
    "instantané s'écrit limite-oY et ne porte aucun texte. Recopie ces identifiants tels quels : toute autre "
    "combinaison de version et d'observation n'existe pas et sera refusée. Les bN et tN partagés ne sont que des "
    "valeurs : ils ne désignent ni une fenêtre, ni une identité de terminal, ni une date. Leur appartenance exacte "
    "est donnée séparément pour chaque version. Les tN d'un bloc s'assemblent dans l'ordre sans ajout/retrait et les "
    "répétitions comptent. Les mN décrivent le type et la visibilité. Chaque substitution [a,b[ porte sur les "
    "ordinaux de l'ancienne liste ; appliquer les substitutions de droite à gauche. Tous les autres blocs et les "
    "répétitions restent dans leur ordre. La chronologie conserve toutes les observations et revisites.";

constexpr std::string_view batchNotice =
    "FRAGMENT DE L\u2019HEURE — seules les observations dont l\u2019identifiant est imprimé ci-dessous sont "
    "fournies ici. D\u2019autres fragments sont lus séparément. Ne pas déduire d\u2019absence d\u2019activité entre "
    "ces observations ; le registre et les bornes de l\u2019heure complète restent inchangés.";

constexpr std::string_view chronologyHeader =
    "\nCHRONOLOGIE — secondes relatives au début de l'heure ; +durée = présence observée attribuée à cette visite, "
    "jamais durée estimée.";

constexpr std::string_view humanHeader =
    "\nDÉCLARATIONS HUMAINES ULTÉRIEURES — données distinctes des observations AX. Leur date est celle de "
    "l'intervention, pas celle de l'activité. Elles corrigent l'interprétation ; elles ne prouvent pas une action "
    "observée. Chaque texte exact sera ajouté localement au rapport, sans paraphrase.";

std::string bool_(bool value) { return value ? "true" : "false"; }

using Sequence = std::vector<std::int64_t>;

// Marks the positions of `before` removed and of `after` inserted by a shortest edit script.
// Linear-space form of the greedy difference: each box is split at the first overlap of its
// forward and reverse paths (the middle snake), so only two diagonal arrays of the current box
// live at a time, and the boxes wait on an explicit stack instead of the call stack. The same
// lists always give the same script.
class ShortestEdit {
public:
    ShortestEdit(const Sequence& before, const Sequence& after)
        : a_(before), b_(after), removed(before.size(), 0), inserted(after.size(), 0) {
        boxes_.push_back({0, static_cast<std::int64_t>(before.size()), 0, static_cast<std::int64_t>(after.size())});
        while (!boxes_.empty()) {
            const auto box = boxes_.back();
            boxes_.pop_back();
            solve(box);
        }
    }

    const Sequence& a_;
    const Sequence& b_;
    std::vector<char> removed;
    std::vector<char> inserted;

private:
    struct Box {
        std::int64_t aLow, aHigh, bLow, bHigh;
    };

    std::int64_t a(std::int64_t i) const { return a_[static_cast<std::size_t>(i)]; }
    std::int64_t b(std::int64_t j) const { return b_[static_cast<std::size_t>(j)]; }

    void solve(Box box) {
        while (box.aLow < box.aHigh && box.bLow < box.bHigh && a(box.aLow) == b(box.bLow)) {
            ++box.aLow;
            ++box.bLow;
        }
        while (box.aLow < box.aHigh && box.bLow < box.bHigh && a(box.aHigh - 1) == b(box.bHigh - 1)) {
            --box.aHigh;
            --box.bHigh;
        }
        if (box.aLow == box.aHigh || box.bLow == box.bHigh) {
            for (auto i = box.aLow; i < box.aHigh; ++i) removed[static_cast<std::size_t>(i)] = 1;
            for (auto j = box.bLow; j < box.bHigh; ++j) inserted[static_cast<std::size_t>(j)] = 1;
            return;
        }
        const auto [x, y] = split(box);
        // Left box on top so that it is solved first; the order does not change the result.
        boxes_.push_back({box.aLow + x, box.aHigh, box.bLow + y, box.bHigh});
        boxes_.push_back({box.aLow, box.aLow + x, box.bLow, box.bLow + y});
    }

    // A point of the middle snake of a box with no common prefix or suffix, relative to the box.
    std::pair<std::int64_t, std::int64_t> split(const Box& box) {
        const std::int64_t n = box.aHigh - box.aLow;
        const std::int64_t m = box.bHigh - box.bLow;
        const auto at = [&](std::int64_t i) { return a(box.aLow + i); };
        const auto bt = [&](std::int64_t j) { return b(box.bLow + j); };
        const std::int64_t maximumD = (n + m + 1) / 2;
        const std::int64_t offset = maximumD;
        const std::int64_t length = 2 * maximumD + 2;
        std::vector<std::int64_t> forward(static_cast<std::size_t>(length), -1);
        std::vector<std::int64_t> reverse(static_cast<std::size_t>(length), -1);
        const auto cell = [](std::vector<std::int64_t>& v, std::int64_t index) -> std::int64_t& {
            return v[static_cast<std::size_t>(index)];
        };
        cell(forward, offset + 1) = 0;
        cell(reverse, offset + 1) = 0;
        const std::int64_t delta = n - m;
        const bool front = delta % 2 != 0;
        std::int64_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        for (std::int64_t d = 0; d < maximumD; ++d) {
            for (std::int64_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                const std::int64_t k1offset = offset + k1;
                std::int64_t x1 = (k1 == -d || (k1 != d && cell(forward, k1offset - 1) < cell(forward, k1offset + 1)))
                                      ? cell(forward, k1offset + 1)
                                      : cell(forward, k1offset - 1) + 1;
                std::int64_t y1 = x1 - k1;
                while (x1 < n && y1 < m && at(x1) == bt(y1)) {
                    ++x1;
                    ++y1;
                }
                cell(forward, k1offset) = x1;
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else if (front) {
                    const std::int64_t k2offset = offset + delta - k1;
                    if (k2offset >= 0 && k2offset < length && cell(reverse, k2offset) != -1 &&
                        x1 >= n - cell(reverse, k2offset)) {
                        return {x1, y1};
                    }
                }
            }
            for (std::int64_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                const std::int64_t k2offset = offset + k2;
                std::int64_t x2 = (k2 == -d || (k2 != d && cell(reverse, k2offset - 1) < cell(reverse, k2offset + 1)))
                                      ? cell(reverse, k2offset + 1)
                                      : cell(reverse, k2offset - 1) + 1;
                std::int64_t y2 = x2 - k2;
                while (x2 < n && y2 < m && at(n - x2 - 1) == bt(m - y2 - 1)) {
                    ++x2;
                    ++y2;
                }
                cell(reverse, k2offset) = x2;
                if (x2 > n) {
                    k2end += 2;
                } else if (y2 > m) {
                    k2start += 2;
                } else if (!front) {
                    const std::int64_t k1offset = offset + delta - k2;
                    if (k1offset >= 0 && k1offset < length && cell(forward, k1offset) != -1) {
                        const std::int64_t x1 = cell(forward, k1offset);
                        const std::int64_t y1 = offset + x1 - k1offset;
                        if (x1 >= n - x2) return {x1, y1};
                    }
                }
            }
        }
        return {n, 0}; // unreachable for boxes with no common prefix or suffix: every pair of paths meets
    }

    std::vector<Box> boxes_;
};

std::string bNumbers(const std::vector<std::int64_t>& entries, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) text += ',';
        text += 'b' + std::to_string(entries[i] + 1);
    }
    return text;
}

} // namespace

// Each text cut into chunks of at most 2,048 bytes, preferring to end after a line feed and
// never inside a UTF-8 sequence; equal chunks share one fragment.
void HourlyModelText::factor(const std::vector<const HourlyMemoryText*>& texts,
                             std::unordered_map<std::int64_t, std::vector<Part>>& parts,
                             std::vector<std::string>& fragments) {
    std::unordered_map<std::string, std::int64_t> known;
    const auto intern = [&](std::string chunk) {
        auto [found, inserted] = known.emplace(chunk, static_cast<std::int64_t>(fragments.size()));
        if (inserted) fragments.push_back(std::move(chunk));
        return Part{.kind = Part::Kind::fragment, .fragment = found->second};
    };
    for (const auto* text : texts) {
        const std::string& bytes = text->text;
        std::vector<Part> result;
        if (bytes.empty()) result.push_back(intern(std::string()));
        std::size_t start = 0;
        while (start < bytes.size()) {
            std::size_t end = std::min(bytes.size(), start + fragmentBytes);
            if (start + fragmentBytes < bytes.size()) {
                while (end > start && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
                for (std::size_t p = end; p > start; --p) {
                    if (bytes[p - 1] == '\n') {
                        end = p;
                        break;
                    }
                }
                if (end == start) end = std::min(bytes.size(), start + fragmentBytes);
            }
            result.push_back(intern(bytes.substr(start, end - start)));
            start = end;
        }
        parts[text->id] = std::move(result);
    }
}

std::string HourlyModelText::jsonQuoted(const std::optional<std::string>& text) {
    if (!text) return "null";
    return Platform::JSON::write(Platform::JSON::Value(*text), {.slashes = Platform::JSON::Slashes::raw});
}

std::string HourlyModelText::decimal(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::optional<std::string> HourlyModelText::nodeIdentity(const HourlyMemoryBlock& block) {
    if (block.blockIDs.empty()) return std::nullopt;
    std::optional<std::string> identity;
    const std::string marker = "/" + block.attribute + "/utf16:";
    const std::string ending = "/" + block.attribute;
    for (const auto& id : block.blockIDs) {
        std::optional<std::string> found;
        if (const auto position = id.rfind(marker); position != std::string::npos) {
            const auto digits = std::string_view(id).substr(position + marker.size());
            if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                found = id.substr(0, position);
            }
        }
        if (!found && id.size() >= ending.size() && id.compare(id.size() - ending.size(), ending.size(), ending) == 0) {
            found = id.substr(0, id.size() - ending.size());
        }
        if (!found || (identity && *identity != *found)) return std::nullopt;
        identity = std::move(found);
    }
    return identity;
}

std::string HourlyModelText::sparseSubstitutions(const Sequence& before, const Sequence& after) {
    const ShortestEdit edit(before, after);
    struct Run {
        std::int64_t start, end;
        Sequence entries;
    };
    std::vector<Run> runs;
    const auto p = static_cast<std::int64_t>(before.size());
    const auto l = static_cast<std::int64_t>(after.size());
    std::int64_t i = 0;
    std::int64_t j = 0;
    while (i < p || j < l) {
        std::int64_t a = i;
        while (a < p && edit.removed[static_cast<std::size_t>(a)]) ++a;
        std::int64_t b = j;
        Sequence collected;
        while (b < l && edit.inserted[static_cast<std::size_t>(b)]) collected.push_back(after[static_cast<std::size_t>(b++)]);
        if (a != i || !collected.empty()) runs.push_back({i, a, std::move(collected)});
        if (a < p) {
            if (b >= l || before[static_cast<std::size_t>(a)] != after[static_cast<std::size_t>(b)]) invalidInput();
            i = a + 1;
            j = b + 1;
        } else {
            if (b != l) invalidInput();
            i = a;
            j = b;
        }
    }
    auto check = before;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        check.erase(check.begin() + it->start, check.begin() + it->end);
        check.insert(check.begin() + it->start, it->entries.begin(), it->entries.end());
    }
    if (check != after) invalidInput();
    std::string text;
    for (const auto& run : runs) {
        if (!text.empty()) text += " ; ";
        text += "[" + std::to_string(run.start) + "," + std::to_string(run.end) + "[ par [" +
                bNumbers(run.entries, 0, run.entries.size()) + "]";
    }
    return text;
}

std::string HourlyModelText::unicodeKey(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(text);
    }
    return Platform::Text::nfc(text);
}

std::string HourlyModelText::restore(const std::vector<Part>& parts, const std::vector<std::string>& fragments) {
    std::string text;
    for (const auto& part : parts) {
        text += part.kind == Part::Kind::fragment ? fragments[static_cast<std::size_t>(part.fragment)] : part.literal;
    }
    return text;
}

// The rendering of one text: the line budget, the printed marks and the writers of each section.
class HourlyMemoryVersionedModelInputRenderer {
public:
    HourlyMemoryVersionedModelInputRenderer(HourlyMemoryVersionedModelInput& model, std::int64_t maximumBytes,
                                            bool batch)
        : model_(model), maximumBytes_(maximumBytes), batch_(batch),
          printedFragments_(model.fragments_.size(), 0), printedDefinitions_(model.definitions_.size(), 0) {}

    void render(const std::vector<const HourlyMemorySnapshot*>& printed);

private:
    void emit(const std::string& line) {
        const auto cost = static_cast<std::int64_t>(line.size()) + 1;
        if (maximumBytes_ - used_ < cost) {
            throw Error::limitExceeded(Error::Resource::preparedBytes, maximumBytes_, used_ + cost);
        }
        model_.input_ += line;
        model_.input_ += '\n';
        used_ += cost;
    }
    std::string fragmentValue(std::int64_t index) {
        auto& printed = printedFragments_[static_cast<std::size_t>(index)];
        std::string text = "t" + std::to_string(index + 1);
        if (!printed) {
            printed = true;
            text += "=" + jsonQuoted(model_.fragments_[static_cast<std::size_t>(index)]);
        }
        return text;
    }
    std::string partValue(const Part& part) {
        return part.kind == Part::Kind::fragment ? fragmentValue(part.fragment) : jsonQuoted(part.literal);
    }
    std::string textValue(std::int64_t textID) {
        if (!model_.texts_.contains(textID)) invalidInput();
        std::string text;
        if (auto parts = model_.textParts_.find(textID); parts != model_.textParts_.end()) {
            for (std::size_t i = 0; i < parts->second.size(); ++i) {
                if (i > 0) text += " ; ";
                text += partValue(parts->second[i]);
            }
        }
        printedTexts_.insert(textID);
        return text;
    }
    void definition(std::int64_t index) {
        if (printedDefinitions_[static_cast<std::size_t>(index)]) return;
        const auto& definition = model_.definitions_[static_cast<std::size_t>(index)];
        const std::string presentation = std::string(VazozerCore::toString(definition.kind)) +
                                         " ; rôle=" + jsonQuoted(definition.role) +
                                         " ; attribut=" + jsonQuoted(definition.attribute) +
                                         " ; visibilité=" + std::string(VazozerCore::toString(definition.visibility)) +
                                         " ; focus=" + bool_(definition.focused);
        auto [found, isNew] = presentations_.emplace(presentation, static_cast<std::int64_t>(presentations_.size()) + 1);
        const std::string p = "m" + std::to_string(found->second);
        if (isNew) emit(p + " : " + presentation);
        emit("  b" + std::to_string(index + 1) + " " + p + " — extraits en ordre :");
        if (auto parts = model_.textParts_.find(definition.textID); parts != model_.textParts_.end()) {
            for (const auto& part : parts->second) emit("    " + partValue(part));
        }
        printedDefinitions_[static_cast<std::size_t>(index)] = true;
        printedTexts_.insert(definition.textID);
    }
    std::string link(const HourlyMemoryEvidenceLink& link, std::int64_t snapshotID) {
        auto references = model_.blockReferences_.find(snapshotID);
        if (references == model_.blockReferences_.end()) invalidInput();
        auto text = evidenceLinkText(link, references->second,
                                     [this](std::int64_t textID) { return textValue(textID); });
        if (!text) invalidInput();
        return std::move(*text);
    }
    std::string identity(const std::optional<HourlyMemoryTerminalIdentity>& identity, std::int64_t snapshotID) {
        if (!identity) return "aucune identité établie";
        return "numéro=" + jsonQuoted(identity->number) + ", descripteur " + link(identity->descriptor, snapshotID);
    }
    void blockList(const HourlyMemorySnapshot& snapshot, const HourlyMemorySnapshot* previous);
    void terminals(const HourlyMemorySnapshot& snapshot);

    HourlyMemoryVersionedModelInput& model_;
    std::int64_t maximumBytes_;
    bool batch_;
    std::int64_t used_ = 0;
    std::vector<char> printedFragments_;
    std::vector<char> printedDefinitions_;
    std::unordered_set<std::int64_t> printedTexts_;
    std::unordered_map<std::string, std::int64_t> presentations_;
    std::map<std::vector<std::int64_t>, std::int64_t> firstWithList_;
};

void HourlyMemoryVersionedModelInputRenderer::blockList(const HourlyMemorySnapshot& snapshot,
                                                        const HourlyMemorySnapshot* previous) {
    const auto& list = model_.blockReferences_.at(snapshot.id);
    if (auto first = firstWithList_.find(list); first != firstWithList_.end()) {
        emit("  Blocs identiques à v" + std::to_string(first->second) + " (" + std::to_string(list.size()) +
             " occurrences, mêmes ordinaux).");
        return;
    }
    if (previous) {
        const auto& before = model_.blockReferences_.at(previous->id);
        std::size_t a = 0;
        while (a < before.size() && a < list.size() && before[a] == list[a]) ++a;
        std::size_t s = 0;
        const std::size_t most = std::min(before.size(), list.size()) - a;
        while (s < most && before[before.size() - 1 - s] == list[list.size() - 1 - s]) ++s;
        const std::string range = "[" + std::to_string(a) + "," + std::to_string(before.size() - s) + "[ par [" +
                                  bNumbers(list, a, list.size() - s) + "]";
        const auto sparse = sparseSubstitutions(before, list);
        emit("  Depuis v" + std::to_string(previous->id) + ", substituer " + (sparse.size() < range.size() ? sparse : range) +
             " ; total " + std::to_string(list.size()) + " blocs.");
        for (std::size_t i = a; i < list.size() - s; ++i) definition(list[i]);
    } else {
        emit("  Blocs en ordre (valeurs non citables) : [" + bNumbers(list, 0, list.size()) + "]");
        for (const auto index : list) definition(index);
    }
    firstWithList_.emplace(list, snapshot.id);
}

void HourlyMemoryVersionedModelInputRenderer::terminals(const HourlyMemorySnapshot& snapshot) {
    if (!snapshot.focusedTerminal && snapshot.terminalRegions.empty() && !snapshot.hasAmbiguousTerminalIdentity) return;
    emit("  Terminal focalisé : " + identity(snapshot.focusedTerminal, snapshot.id) +
         "; identité ambiguë=" + bool_(snapshot.hasAmbiguousTerminalIdentity));
    for (std::size_t i = 0; i < snapshot.terminalRegions.size(); ++i) {
        const auto& region = snapshot.terminalRegions[i];
        emit("  Région terminal " + std::to_string(i) + ": id=" + jsonQuoted(region.id) + "; " +
             identity(region.identity, snapshot.id) + "; complément répète lignes=" +
             bool_(region.supplementaryRepeatsRows));
        for (const auto& row : region.rows) emit("    ligne : " + link(row, snapshot.id));
        for (const auto& extra : region.supplementary) emit("    supplémentaire : " + link(extra, snapshot.id));
    }
}

void HourlyMemoryVersionedModelInputRenderer::render(const std::vector<const HourlyMemorySnapshot*>& printed) {
    const auto& input = model_.original_;
    emit("HEURE UTC [" + input.hourStart.iso8601() + ", " + input.hourEnd.iso8601() + "[");
    double seconds = 0;
    for (const auto& row : input.timeLedger) seconds += row.seconds;
    emit("Présence observée du registre : " + decimal(seconds) + " secondes ; " + std::to_string(input.events.size()) +
         " événements. Ce n'est pas une durée de travail.");
    emit(std::string(legend));
    if (batch_) emit(std::string(batchNotice));

    // Window groups: snapshots whose source, titles set aside, writes the same bytes.
    std::vector<std::vector<const HourlyMemorySnapshot*>> groups;
    std::unordered_map<std::string, std::size_t> groupOf;
    for (const auto* snapshot : printed) {
        auto source = snapshot->source;
        source.windowTitle.reset();
        source.documentTitle.reset();
        const auto key = Platform::JSON::encodeBytes(source, {}, {.keys = Platform::JSON::KeyOrder::sorted,
                                                                 .slashes = Platform::JSON::Slashes::raw});
        auto [found, isNew] = groupOf.emplace(key, groups.size());
        if (isNew) groups.emplace_back();
        groups[found->second].push_back(snapshot);
    }
    std::unordered_map<std::int64_t, std::vector<std::string>> aliasesOf;
    for (const auto& event : model_.ranked_) {
        if (auto alias = model_.eventAliases_.find(event.id); alias != model_.eventAliases_.end() && event.snapshotID) {
            aliasesOf[*event.snapshotID].push_back(alias->second);
        }
    }
    for (std::size_t k = 0; k < groups.size(); ++k) {
        const auto& source = groups[k].front()->source;
        emit("\nFENÊTRE c" + std::to_string(k + 1) + " : app=" + jsonQuoted(source.appName) + ", bundle=" +
             jsonQuoted(source.bundleID) + ", URL=" + jsonQuoted(source.documentURL));
        const HourlyMemorySnapshot* previous = nullptr;
        for (const auto* snapshot : groups[k]) {
            const std::string coverage = !snapshot->isComplete ? "couverture inconnue"
                                         : *snapshot->isComplete ? "complet"
                                                                 : "incomplet";
            std::string aliases;
            for (const auto& alias : aliasesOf[snapshot->id]) aliases += (aliases.empty() ? "" : ",") + alias;
            emit("v" + std::to_string(snapshot->id) + " : titre=" + jsonQuoted(snapshot->source.windowTitle) +
                 ", document=" + jsonQuoted(snapshot->source.documentTitle) + " ; " + coverage +
                 " ; observations exactes=[" + aliases + "]");
            blockList(*snapshot, previous);
            terminals(*snapshot);
            previous = snapshot;
        }
    }
    model_.metrics_.contexts = static_cast<std::int64_t>(groups.size());

    for (const auto& text : input.texts) {
        if (model_.texts_.contains(text.id) && !printedTexts_.contains(text.id)) {
            emit("Valeur sans bloc citable : " + textValue(text.id));
        }
    }

    emit(std::string(chronologyHeader));
    const double start = input.hourStart.secondsSince1970;
    for (const auto& event : model_.ranked_) {
        auto alias = model_.eventAliases_.find(event.id);
        if (alias == model_.eventAliases_.end()) continue;
        const bool carry = input.carryIn && input.carryIn->id == event.id;
        emit(alias->second + " @" + decimal(event.timestamp.secondsSince1970 - start) + "s : " +
             (event.snapshotID ? "" : "sans contenu, ") + std::string(VazozerCore::toString(event.status)) + ", " +
             std::string(toString(event.change)) + ", +" + decimal(event.observedSeconds) + "s" +
             (carry ? " ; observation antérieure prolongeant cette heure" : ""));
        if (!event.snapshotID) continue;
        auto snapshot = model_.snapshots_.find(*event.snapshotID);
        auto references = model_.blockReferences_.find(*event.snapshotID);
        if (snapshot == model_.snapshots_.end() || references == model_.blockReferences_.end()) continue;
        const auto& blocks = snapshot->second.blocks;
        for (std::size_t m = 0; m < blocks.size(); ++m) {
            if (blocks[m].kind != VazozerCore::TextKind::editing) continue;
            std::string labels;
            if (const auto node = nodeIdentity(blocks[m])) {
                for (std::size_t j = 0; j < blocks.size(); ++j) {
                    const auto& label = blocks[j];
                    if (label.kind != VazozerCore::TextKind::label ||
                        (label.attribute != "AXTitle" && label.attribute != "AXDescription") || nodeIdentity(label) != node) {
                        continue;
                    }
                    labels += (labels.empty() ? "b" : ",b") + std::to_string(references->second[j] + 1);
                }
            }
            emit("  champ " + alias->second + "f" + std::to_string(m) + " : ordinal " + std::to_string(m) + " de v" +
                 std::to_string(*event.snapshotID) + ", valeur b" + std::to_string(references->second[m] + 1) +
                 " ; libellés du même nœud=[" + labels + "]");
        }
    }

    for (const auto& diagnostic : input.diagnostics) {
        std::string who = "heure";
        if (diagnostic.eventID) {
            auto alias = model_.eventAliases_.find(*diagnostic.eventID);
            if (alias == model_.eventAliases_.end()) continue;
            who = alias->second;
        }
        emit("Diagnostic " + who + " : " + std::string(toString(diagnostic.code)));
    }

    if (input.followingEvent &&
        (!batch_ || (!model_.ranked_.empty() && model_.eventAliases_.contains(model_.ranked_.back().id)))) {
        emit("Borne suivante non citable @" + decimal(input.followingEvent->timestamp.secondsSince1970 - start) +
             "s : " + std::string(VazozerCore::toString(input.followingEvent->status)) +
             ". Elle clôt uniquement la dernière durée observée.");
    }

    if (input.correctionContext) {
        emit(std::string(humanHeader));
        const auto& corrections = input.correctionContext->corrections;
        for (std::size_t n = 0; n < corrections.size(); ++n) {
            const auto& correction = corrections[n];
            std::vector<std::string> linked;
            for (const auto& target : correction.targets) {
                std::optional<std::string> alias;
                if (auto found = model_.eventAliases_.find(target.eventID); found != model_.eventAliases_.end()) {
                    alias = found->second;
                } else if (target.snapshotRecordID) {
                    for (const auto& event : model_.ranked_) {
                        if (event.snapshotRecordID != target.snapshotRecordID) continue;
                        if (auto printedAlias = model_.eventAliases_.find(event.id);
                            printedAlias != model_.eventAliases_.end()) {
                            alias = printedAlias->second;
                        }
                        break;
                    }
                }
                if (alias && std::find(linked.begin(), linked.end(), *alias) == linked.end()) linked.push_back(*alias);
            }
            std::stable_sort(linked.begin(), linked.end(), [](const std::string& a, const std::string& b) {
                return HourlyMemoryVersionedModelInput::rank(a) < HourlyMemoryVersionedModelInput::rank(b);
            });
            std::string list;
            for (const auto& alias : linked) list += (list.empty() ? "" : ",") + alias;
            emit("h" + std::to_string(n + 1) + " ; intervention Unix=" +
                 decimal(correction.assertion.createdAt.secondsSince1970) + " ; observations liées=[" + list +
                 "] ; note exacte=" + jsonQuoted(correction.assertion.text));
        }
    }
    model_.metrics_.inputBytes = used_;
}

HourlyMemoryVersionedModelInput::HourlyMemoryVersionedModelInput(const Archive& archive, std::int64_t maximumBytes,
                                                                 const std::optional<EventSet>& eventIDs) {
    if (maximumBytes < 1) throw Error(Error::Case::invalidLimits);
    fingerprint_ = archive.fingerprint;
    original_ = archive.input;
    const auto& input = original_;
    if (input.correctionContext) {
        const auto& corrections = input.correctionContext->corrections;
        for (std::size_t n = 0; n < corrections.size(); ++n) {
            corrections_.emplace("h" + std::to_string(n + 1), corrections[n]);
        }
        HourlyMemoryReport provisional{.schemaVersion = 3,
                                       .intervalStart = input.hourStart,
                                       .intervalEnd = input.hourEnd,
                                       .inputDigest = fingerprint_,
                                       .coverage = HourlyMemoryCoverage(input),
                                       .chronicle = humanClaims(input)};
        HourlyMemoryReportValidator::validate(provisional, input, fingerprint_);
    }
    if (input.carryIn) ranked_.push_back(*input.carryIn);
    ranked_.insert(ranked_.end(), input.events.begin(), input.events.end());
    if (eventIDs) {
        if (eventIDs->empty()) invalidInput();
        for (const auto& id : *eventIDs) {
            if (std::none_of(ranked_.begin(), ranked_.end(), [&](const auto& event) { return event.id == id; })) {
                invalidInput();
            }
        }
    }
    std::unordered_set<std::int64_t> printedSnapshotIDs;
    for (std::size_t index = 0; index < ranked_.size(); ++index) {
        const auto& event = ranked_[index];
        if (eventIDs && !eventIDs->contains(event.id)) continue;
        const std::string rank = std::to_string(index + 1);
        const std::string alias = event.snapshotID ? "v" + std::to_string(*event.snapshotID) + "o" + rank : "limite-o" + rank;
        events_.emplace(alias, event);
        eventAliases_.emplace(event.id, alias);
        if (event.snapshotID) printedSnapshotIDs.insert(*event.snapshotID);
        if (!(input.carryIn && input.carryIn->id == event.id)) ++metrics_.events;
    }
    for (const auto& snapshot : input.snapshots) snapshots_.emplace(snapshot.id, snapshot);
    std::vector<const HourlyMemorySnapshot*> printed;
    for (const auto& snapshot : input.snapshots) {
        if (!eventIDs || printedSnapshotIDs.contains(snapshot.id)) printed.push_back(&snapshot);
    }

    // Kept texts: all of them for the whole hour; for a batch, those its snapshots reference, and
    // the unreferenced ones only in the batch that holds the first event.
    std::unordered_set<std::int64_t> referenced;
    const auto referencedBy = [](const HourlyMemorySnapshot& snapshot, std::unordered_set<std::int64_t>& into) {
        for (const auto& block : snapshot.blocks) into.insert(block.textID);
        const auto addLink = [&](const HourlyMemoryEvidenceLink& link) {
            if (link.auxiliary) into.insert(link.auxiliary->textID);
        };
        if (snapshot.focusedTerminal) addLink(snapshot.focusedTerminal->descriptor);
        for (const auto& region : snapshot.terminalRegions) {
            if (region.identity) addLink(region.identity->descriptor);
            for (const auto& row : region.rows) addLink(row);
            for (const auto& extra : region.supplementary) addLink(extra);
        }
    };
    std::vector<const HourlyMemoryText*> kept;
    if (!eventIDs) {
        for (const auto& text : input.texts) kept.push_back(&text);
    } else {
        for (const auto* snapshot : printed) referencedBy(*snapshot, referenced);
        std::unordered_set<std::int64_t> anyReference;
        for (const auto& snapshot : input.snapshots) referencedBy(snapshot, anyReference);
        const bool holdsFirst = !ranked_.empty() && eventAliases_.contains(ranked_.front().id);
        for (const auto& text : input.texts) {
            if (referenced.contains(text.id) || (holdsFirst && !anyReference.contains(text.id))) kept.push_back(&text);
        }
    }
    for (const auto* text : kept) texts_.emplace(text->id, text->text);

    factor(kept, textParts_, fragments_);
    for (const auto* text : kept) {
        if (restore(textParts_[text->id], fragments_) != text->text) invalidInput();
        if (textParts_[text->id].size() >= 2) ++metrics_.factoredTexts;
    }

    std::map<std::tuple<std::int64_t, VazozerCore::TextKind, std::string, std::string, VazozerCore::TextVisibility, bool>,
             std::int64_t>
        definitionIndex;
    for (const auto* snapshot : printed) {
        auto& references = blockReferences_[snapshot->id];
        for (const auto& block : snapshot->blocks) {
            const Definition definition{.textID = block.textID,
                                        .kind = block.kind,
                                        .role = block.role,
                                        .attribute = block.attribute,
                                        .visibility = block.visibility,
                                        .focused = block.isFocused};
            auto [found, isNew] = definitionIndex.emplace(
                std::make_tuple(block.textID, block.kind, block.role, block.attribute, block.visibility, block.isFocused),
                static_cast<std::int64_t>(definitions_.size()));
            if (isNew) definitions_.push_back(definition);
            references.push_back(found->second);
        }
        metrics_.blockOccurrences += static_cast<std::int64_t>(snapshot->blocks.size());
    }
    metrics_.snapshots = static_cast<std::int64_t>(printed.size());
    metrics_.distinctBlockPresentations = static_cast<std::int64_t>(definitions_.size());
    metrics_.distinctTexts = static_cast<std::int64_t>(kept.size());
    metrics_.distinctFragments = static_cast<std::int64_t>(fragments_.size());

    HourlyMemoryVersionedModelInputRenderer(*this, maximumBytes, eventIDs.has_value()).render(printed);
}

HourlyMemoryVersionedModelInput HourlyMemoryVersionedModelInput::fromInput(const HourlyMemoryInput& input,
                                                                           std::int64_t maximumBytes,
                                                                           const std::optional<EventSet>& eventIDs) {
    const auto prepared = input.prepare(maximumArchiveBytes);
    return HourlyMemoryVersionedModelInput(Archive{.input = input, .fingerprint = prepared.fingerprint}, maximumBytes,
                                           eventIDs);
}

std::optional<std::string> HourlyMemoryVersionedModelInput::observationAlias(const Platform::UUID& eventID) const {
    if (auto found = eventAliases_.find(eventID); found != eventAliases_.end()) return found->second;
    return std::nullopt;
}

std::optional<std::string> HourlyMemoryVersionedModelInput::fieldAlias(std::string_view observationAlias,
                                                                       std::int64_t blockIndex) const {
    auto event = events_.find(std::string(observationAlias));
    if (event == events_.end() || !event->second.snapshotID) return std::nullopt;
    auto snapshot = snapshots_.find(*event->second.snapshotID);
    if (snapshot == snapshots_.end() || blockIndex < 0 ||
        blockIndex >= static_cast<std::int64_t>(snapshot->second.blocks.size()) ||
        snapshot->second.blocks[static_cast<std::size_t>(blockIndex)].kind != VazozerCore::TextKind::editing) {
        return std::nullopt;
    }
    return std::string(observationAlias) + "f" + std::to_string(blockIndex);
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using Metrics = UnderstandingEngine::HourlyMemoryVersionedModelInput::Metrics;

Value Coding<Metrics>::encode(const Metrics& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("events", value.events)
        .set("contexts", value.contexts)
        .set("snapshots", value.snapshots)
        .set("blockOccurrences", value.blockOccurrences)
        .set("distinctBlockPresentations", value.distinctBlockPresentations)
        .set("distinctTexts", value.distinctTexts)
        .set("distinctFragments", value.distinctFragments)
        .set("factoredTexts", value.factoredTexts)
        .set("inputBytes", value.inputBytes)
        .take();
}

Metrics Coding<Metrics>::decode(const Node& node) {
    return {.events = node.required<std::int64_t>("events"),
            .contexts = node.required<std::int64_t>("contexts"),
            .snapshots = node.required<std::int64_t>("snapshots"),
            .blockOccurrences = node.required<std::int64_t>("blockOccurrences"),
            .distinctBlockPresentations = node.required<std::int64_t>("distinctBlockPresentations"),
            .distinctTexts = node.required<std::int64_t>("distinctTexts"),
            .distinctFragments = node.required<std::int64_t>("distinctFragments"),
            .factoredTexts = node.required<std::int64_t>("factoredTexts"),
            .inputBytes = node.required<std::int64_t>("inputBytes")};
}

} // namespace Platform::JSON
