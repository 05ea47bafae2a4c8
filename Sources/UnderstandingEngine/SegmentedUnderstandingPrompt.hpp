#pragma once

#include <map>
#include <string>
#include <vector>

namespace UnderstandingEngine::SegmentedUnderstandingPrompt {

// The fixed instructions of an extraction call and of the synthesis call, built once.
const std::string& extractionInstructions();
const std::string& synthesisInstructions();

// The strict extraction reply schema of one batch: a fact of segment k may only cite the presented
// sources of segment k, and every segment gets exactly one assessment. Throws
// SegmentedUnderstandingError(invalidPlan) for an empty or repeated segment list, a segment without
// presented source, a source of another segment, or a schema beyond the model service's limits.
std::string extractionSchema(const std::map<std::string, std::string>& sourceSegmentIDs,
                             const std::vector<std::string>& segmentIDs);

// The strict synthesis reply schema; fact ids and memory aliases become closed enumerations when
// given, and "links" exists only with memory aliases.
std::string synthesisSchema(const std::vector<std::string>& memoryAliases, const std::vector<std::string>& factIDs);

} // namespace UnderstandingEngine::SegmentedUnderstandingPrompt
