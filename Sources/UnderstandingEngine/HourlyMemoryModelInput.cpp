#include "UnderstandingEngine/HourlyMemoryModelInput.hpp"

#include <map>
#include <tuple>
#include <unordered_set>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryEvidenceIdentity.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInputSupport.hpp"

namespace UnderstandingEngine {

using namespace HourlyModelText;

namespace {

using Error = HourlyMemoryInputError;
using Part = HourlyMemoryModelInput::Part;
using Definition = HourlyMemoryModelInput::Definition;

[[noreturn]] void invalidInput() { throw Error(Error::Case::invalidInput); }

constexpr std::int64_t proofCost = 16;

constexpr std::string_view legend =
    "Les versions vN appartiennent aux fenêtres ci-dessous. Chaque preuve pN fixe une visite réelle, son contexte, sa "
    "version, son bloc et un extrait exact ; sélectionne seulement son alias, sans recomposer ni réécrire la citation. "
    "Les tN sont des extraits exacts de 2 048 octets au plus ; leurs réutilisations gardent le même texte, mais pas "
    "nécessairement la même preuve. Les extraits d'un bloc s'assemblent dans l'ordre sans ajout ni retrait ; les "
    "répétitions comptent. Les mN décrivent le type et la visibilité du bloc. Un bN répété désigne des occurrences "
    "complètes identiques, sans position visuelle unique établie. Une substitution [a,b[ retire cet intervalle de "
    "l'ancienne liste et insère les blocs dans l'ordre indiqué, sans autre modification. Les observations oN gardent "
    "toutes les versions et revisites.";

constexpr std::string_view chronologyHeader =
    "\nCHRONOLOGIE — secondes relatives au début de l'heure ; +durée = présence observée attribuée à cette visite, "
    "jamais durée estimée.";

std::string bool_(bool value) { return value ? "true" : "false"; }

std::string bList(const std::vector<std::int64_t>& entries, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) text += ',';
        text += 'b' + std::to_string(entries[i] + 1);
    }
    return text;
}

// "e<n>" → "o<n>".
std::string observation(const std::string& eventAlias) { return "o" + eventAlias.substr(1); }

} // namespace

// Writes the text of one hour entry by entry under the byte budget.
class HourlyMemoryModelInputRenderer {
public:
    HourlyMemoryModelInputRenderer(HourlyMemoryModelInput& model, std::int64_t maximumBytes)
        : model_(model), maximumBytes_(maximumBytes), printedFragments_(model.fragments_.size(), 0),
          presentedDefinitions_(model.definitions_.size(), 0) {}

    void render();

private:
    void emit(const std::string& line) {
        const auto cost = static_cast<std::int64_t>(line.size()) + 1;
        if (used_ + cost > maximumBytes_) {
            throw Error::limitExceeded(Error::Resource::preparedBytes, maximumBytes_, used_ + cost);
        }
        model_.input_ += line;
        model_.input_ += '\n';
        used_ += cost;
    }
    std::string partValue(const Part& part) {
        if (part.kind == Part::Kind::literal) return jsonQuoted(part.literal);
        auto& printed = printedFragments_[static_cast<std::size_t>(part.fragment)];
        std::string text = "t" + std::to_string(part.fragment + 1);
        if (!printed) {
            printed = 1;
            text += "=" + jsonQuoted(model_.fragments_[static_cast<std::size_t>(part.fragment)]);
        }
        return text;
    }
    std::string textValues(std::int64_t textID) {
        if (!model_.texts_.contains(textID)) invalidInput();
        printedTexts_.insert(textID);
        std::string text;
        if (auto parts = model_.textParts_.find(textID); parts != model_.textParts_.end()) {
            for (std::size_t i = 0; i < parts->second.size(); ++i) {
                if (i > 0) text += " ; ";
                text += partValue(parts->second[i]);
            }
        }
        return text;
    }
    void presentation(std::int64_t index);
    std::string link(const HourlyMemoryEvidenceLink& link, std::int64_t snapshotID);
    std::string identity(const std::optional<HourlyMemoryTerminalIdentity>& identity, std::int64_t snapshotID) {
        if (!identity) return "aucune identité établie";
        return "numéro=" + jsonQuoted(identity->number) + ", descripteur " + link(identity->descriptor, snapshotID);
    }
    void terminals(const HourlyMemorySnapshot& snapshot);

    HourlyMemoryModelInput& model_;
    std::int64_t maximumBytes_;
    std::int64_t used_ = 0;
    std::vector<char> printedFragments_;
    std::vector<char> presentedDefinitions_;
    std::unordered_set<std::int64_t> printedTexts_;
    std::unordered_map<std::string, std::int64_t> presentations_;
};

void HourlyMemoryModelInputRenderer::presentation(std::int64_t index) {
    auto& presented = presentedDefinitions_[static_cast<std::size_t>(index)];
    if (presented) return;
    presented = 1;
    const auto& definition = model_.definitions_[static_cast<std::size_t>(index)];
    const std::string text = std::string(VazozerCore::toString(definition.kind)) + " ; rôle=" +
                             jsonQuoted(definition.role) + " ; attribut=" + jsonQuoted(definition.attribute) +
                             " ; visibilité=" + std::string(VazozerCore::toString(definition.visibility)) +
                             " ; focus=" + bool_(definition.focused);
    auto [found, isNew] = presentations_.emplace(text, static_cast<std::int64_t>(presentations_.size()) + 1);
    const std::string m = "m" + std::to_string(found->second);
    if (isNew) emit(m + " : " + text);
    emit("  b" + std::to_string(index + 1) + " " + m + " — extraits en ordre :");
    printedTexts_.insert(definition.textID);
    const auto parts = model_.textParts_.find(definition.textID);
    if (parts == model_.textParts_.end()) return;
    const auto& proofs = model_.definitionProofs_[static_cast<std::size_t>(index)];
    for (std::size_t i = 0; i < parts->second.size(); ++i) {
        const std::string value = partValue(parts->second[i]);
        if (i < proofs.size()) {
            const auto k = proofs[i];
            const auto& proof = model_.proofs_[static_cast<std::size_t>(k)];
            emit("    p" + std::to_string(k + 1) + " @" + observation(model_.eventAliases_.at(proof.eventID)) + " : " +
                 value);
        } else {
            emit("    sans preuve textuelle : " + value);
        }
    }
}

std::string HourlyMemoryModelInputRenderer::link(const HourlyMemoryEvidenceLink& link, std::int64_t snapshotID) {
    const auto references = model_.blockReferences_.find(snapshotID);
    if (references == model_.blockReferences_.end()) invalidInput();
    auto text = HourlyModelText::evidenceLinkText(link, references->second,
                                                  [this](std::int64_t textID) { return textValues(textID); });
    if (!text) invalidInput();
    return std::move(*text);
}

void HourlyMemoryModelInputRenderer::terminals(const HourlyMemorySnapshot& snapshot) {
    if (!snapshot.focusedTerminal && snapshot.terminalRegions.empty() && !snapshot.hasAmbiguousTerminalIdentity) return;
    emit("  Terminal focalisé : " + identity(snapshot.focusedTerminal, snapshot.id) +
         "; identité ambiguë=" + bool_(snapshot.hasAmbiguousTerminalIdentity));
    for (std::size_t r = 0; r < snapshot.terminalRegions.size(); ++r) {
        const auto& region = snapshot.terminalRegions[r];
        emit("  Région terminal " + std::to_string(r) + ": id=" + jsonQuoted(region.id) + "; " +
             identity(region.identity, snapshot.id) + "; complément répète lignes=" +
             bool_(region.supplementaryRepeatsRows));
        for (const auto& row : region.rows) emit("    ligne : " + link(row, snapshot.id));
        for (const auto& extra : region.supplementary) emit("    supplémentaire : " + link(extra, snapshot.id));
    }
}

void HourlyMemoryModelInputRenderer::render() {
    const auto& input = model_.original_;
    emit("HEURE UTC [" + input.hourStart.iso8601() + ", " + input.hourEnd.iso8601() + "[");
    double seconds = 0;
    for (const auto& row : input.timeLedger) seconds += row.seconds;
    emit("Présence observée du registre : " + decimal(seconds) + " secondes ; " + std::to_string(input.events.size()) +
         " événements. Ce n'est pas une durée de travail.");
    emit(std::string(legend));

    // Window groups: snapshots whose source, titles set aside, writes the same bytes.
    std::vector<std::vector<const HourlyMemorySnapshot*>> groups;
    std::unordered_map<std::string, std::size_t> groupOf;
    for (const auto& snapshot : input.snapshots) {
        auto source = snapshot.source;
        source.windowTitle.reset();
        source.documentTitle.reset();
        const auto key = Platform::JSON::encodeBytes(source, {}, {.keys = Platform::JSON::KeyOrder::sorted,
                                                                 .slashes = Platform::JSON::Slashes::raw});
        auto [found, isNew] = groupOf.emplace(key, groups.size());
        if (isNew) groups.emplace_back();
        groups[found->second].push_back(&snapshot);
    }
    model_.metrics_.contexts = static_cast<std::int64_t>(groups.size());

    for (std::size_t k = 0; k < groups.size(); ++k) {
        const auto& source = groups[k].front()->source;
        emit("\nFENÊTRE c" + std::to_string(k + 1) + " : app=" + jsonQuoted(source.appName) + ", bundle=" +
             jsonQuoted(source.bundleID) + ", URL=" + jsonQuoted(source.documentURL));
        std::map<std::vector<std::int64_t>, std::int64_t> firstWithList;
        const HourlyMemorySnapshot* previous = nullptr;
        for (const auto* snapshot : groups[k]) {
            emit("v" + std::to_string(snapshot->id) + " : titre=" + jsonQuoted(snapshot->source.windowTitle) +
                 ", document=" + jsonQuoted(snapshot->source.documentTitle) + " ; " +
                 (snapshot->isComplete.value_or(false) ? "complet" : "incomplet ou couverture inconnue"));
            std::vector<std::int64_t> list;
            if (auto found = model_.blockReferences_.find(snapshot->id); found != model_.blockReferences_.end()) {
                list = found->second;
            }
            if (auto first = firstWithList.find(list); first != firstWithList.end()) {
                emit("  Blocs identiques à v" + std::to_string(first->second) + " (" + std::to_string(list.size()) +
                     " occurrences, mêmes ordinaux).");
            } else if (previous) {
                std::vector<std::int64_t> before;
                if (auto found = model_.blockReferences_.find(previous->id); found != model_.blockReferences_.end()) {
                    before = found->second;
                }
                std::size_t a = 0;
                while (a < before.size() && a < list.size() && before[a] == list[a]) ++a;
                std::size_t s = 0;
                const std::size_t most = std::min(before.size(), list.size()) - a;
                while (s < most && before[before.size() - 1 - s] == list[list.size() - 1 - s]) ++s;
                emit("  Depuis v" + std::to_string(previous->id) + ", substituer [" + std::to_string(a) + "," +
                     std::to_string(before.size() - s) + "[ par [" + bList(list, a, list.size() - s) + "] ; total " +
                     std::to_string(list.size()) + " blocs.");
                for (std::size_t i = a; i < list.size() - s; ++i) presentation(list[i]);
            } else {
                emit("  Blocs en ordre (les preuves pN sont citables) : [" + bList(list, 0, list.size()) + "]");
                for (const auto index : list) presentation(index);
            }
            firstWithList.emplace(list, snapshot->id);
            terminals(*snapshot);
            previous = snapshot;
        }
    }

    for (const auto& text : input.texts) {
        if (!printedTexts_.contains(text.id)) emit("Valeur sans bloc citable : " + textValues(text.id));
    }

    emit(std::string(chronologyHeader));
    const double start = input.hourStart.secondsSince1970;
    std::int64_t rank = 0;
    const auto chronology = [&](const HourlyMemoryEvent& event, bool carry) {
        ++rank;
        emit("o" + std::to_string(rank) + " @" + decimal(event.timestamp.secondsSince1970 - start) + "s : " +
             (event.snapshotID ? "v" + std::to_string(*event.snapshotID) : std::string("sans contenu")) + ", " +
             std::string(VazozerCore::toString(event.status)) + ", " + std::string(toString(event.change)) + ", +" +
             decimal(event.observedSeconds) + "s" + (carry ? " ; observation antérieure prolongeant cette heure" : ""));
    };
    if (input.carryIn) chronology(*input.carryIn, true);
    for (const auto& event : input.events) chronology(event, input.carryIn && input.carryIn->id == event.id);

    for (const auto& diagnostic : input.diagnostics) {
        std::string subject = "heure";
        if (diagnostic.eventID) {
            if (auto alias = model_.eventAliases_.find(*diagnostic.eventID); alias != model_.eventAliases_.end()) {
                subject = observation(alias->second);
            }
        }
        emit("Limite " + subject + " : " + std::string(toString(diagnostic.code)));
    }

    if (input.followingEvent) {
        emit("Borne suivante non citable @" + decimal(input.followingEvent->timestamp.secondsSince1970 - start) +
             "s : " + std::string(VazozerCore::toString(input.followingEvent->status)) +
             ". Elle clôt uniquement la dernière durée observée.");
    }
    model_.metrics_.inputBytes = used_;
}

HourlyMemoryModelInput::HourlyMemoryModelInput(const HourlyMemoryInput& input, std::int64_t maximumBytes) {
    if (maximumBytes < 1) throw Error(Error::Case::invalidLimits);
    fingerprint_ = input.prepare(maximumArchiveBytes).fingerprint;
    original_ = input;

    std::vector<const HourlyMemoryEvent*> ranked;
    if (original_.carryIn) ranked.push_back(&*original_.carryIn);
    for (const auto& event : original_.events) ranked.push_back(&event);
    std::unordered_map<std::int64_t, std::string> firstAlias;
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        const std::string alias = "e" + std::to_string(i + 1);
        events_.emplace(alias, *ranked[i]);
        eventAliases_.emplace(ranked[i]->id, alias);
        if (ranked[i]->snapshotID) firstAlias.emplace(*ranked[i]->snapshotID, alias);
    }

    for (const auto& snapshot : original_.snapshots) snapshots_.emplace(snapshot.id, snapshot);
    std::vector<const HourlyMemoryText*> texts;
    for (const auto& text : original_.texts) {
        texts_.emplace(text.id, text.text);
        texts.push_back(&text);
    }

    factor(texts, textParts_, fragments_);
    for (const auto& text : original_.texts) {
        std::string rebuilt;
        if (auto parts = textParts_.find(text.id); parts != textParts_.end()) {
            for (const auto& part : parts->second) {
                rebuilt += part.kind == Part::Kind::fragment ? fragments_[static_cast<std::size_t>(part.fragment)]
                                                             : part.literal;
            }
            if (parts->second.size() > 1) ++metrics_.factoredTexts;
        }
        if (rebuilt != text.text) invalidInput();
    }

    std::vector<const HourlyMemorySnapshot*> ordered;
    std::unordered_set<std::int64_t> met;
    for (const auto* event : ranked) {
        if (!event->snapshotID || met.contains(*event->snapshotID)) continue;
        if (auto found = snapshots_.find(*event->snapshotID); found != snapshots_.end()) {
            met.insert(*event->snapshotID);
            ordered.push_back(&found->second);
        }
    }
    for (const auto& snapshot : original_.snapshots) {
        if (met.insert(snapshot.id).second) ordered.push_back(&snapshots_.at(snapshot.id));
    }

    using Key = std::tuple<std::int64_t, std::vector<std::string>, std::int64_t, VazozerCore::TextKind, std::string,
                           std::string, VazozerCore::TextVisibility, bool>;
    std::map<Key, std::int64_t> definitionIndex;
    std::unordered_map<std::string, std::int64_t> contexts;
    for (const auto* snapshot : ordered) {
        const auto identity = HourlyMemoryEvidenceIdentity::context(*snapshot, texts_);
        const auto contextID =
            contexts.emplace(identity, static_cast<std::int64_t>(contexts.size())).first->second;
        const HourlyMemoryEvent* firstEvent = nullptr;
        if (auto alias = firstAlias.find(snapshot->id); alias != firstAlias.end()) firstEvent = &events_.at(alias->second);
        auto& references = blockReferences_[snapshot->id];
        for (std::size_t i = 0; i < snapshot->blocks.size(); ++i) {
            const auto& block = snapshot->blocks[i];
            auto [found, isNew] = definitionIndex.emplace(Key(contextID, block.blockIDs, block.textID, block.kind,
                                                              block.role, block.attribute, block.visibility,
                                                              block.isFocused),
                                                          static_cast<std::int64_t>(definitions_.size()));
            references.push_back(found->second);
            if (!isNew) continue;
            definitions_.push_back({.contextID = contextID,
                                    .blockIDs = block.blockIDs,
                                    .textID = block.textID,
                                    .kind = block.kind,
                                    .role = block.role,
                                    .attribute = block.attribute,
                                    .visibility = block.visibility,
                                    .focused = block.isFocused});
            std::vector<std::int64_t> noted;
            const auto text = texts_.find(block.textID);
            if (firstEvent && text != texts_.end() &&
                (!text->second.empty() || block.kind == VazozerCore::TextKind::editing)) {
                for (const auto& part : textParts_[block.textID]) {
                    const auto made = static_cast<std::int64_t>(proofs_.size());
                    if (made >= maximumBytes / proofCost) {
                        throw Error::limitExceeded(Error::Resource::preparedBytes, maximumBytes, (made + 1) * proofCost);
                    }
                    proofs_.push_back({.eventID = firstEvent->id,
                                       .snapshotRecordID = firstEvent->snapshotRecordID,
                                       .snapshotKey = snapshot->key,
                                       .bodyVersion = snapshot->bodyVersion,
                                       .blockIndex = static_cast<std::int64_t>(i),
                                       .quote = part.kind == Part::Kind::fragment
                                                    ? fragments_[static_cast<std::size_t>(part.fragment)]
                                                    : part.literal});
                    noted.push_back(made);
                }
            }
            definitionProofs_.push_back(std::move(noted));
        }
        metrics_.blockOccurrences += static_cast<std::int64_t>(snapshot->blocks.size());
    }

    HourlyMemoryModelInputRenderer(*this, maximumBytes).render();
    metrics_.events = static_cast<std::int64_t>(original_.events.size());
    metrics_.snapshots = static_cast<std::int64_t>(original_.snapshots.size());
    metrics_.distinctBlockPresentations = static_cast<std::int64_t>(definitions_.size());
    metrics_.distinctTexts = static_cast<std::int64_t>(original_.texts.size());
    metrics_.distinctFragments = static_cast<std::int64_t>(fragments_.size());
}

} // namespace UnderstandingEngine
