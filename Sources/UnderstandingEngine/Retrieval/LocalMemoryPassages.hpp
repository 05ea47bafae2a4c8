#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace UnderstandingEngine {

struct LocalVazozerContent;

// Cuts the blocks of one captured observation into passages: the rows of a terminal, a chat
// conversation or one of its messages, one web page, the rest of the window, an input field with
// its labels. Each passage has its context blocks (headers) in front and a bounded size. A pure
// function of the content: the same content always gives the same passages in the same order.
namespace LocalMemoryPassages {

struct Passage {
    std::vector<std::int64_t> indices; // headers first, then the body in passage order
    std::string nature;

    bool operator==(const Passage&) const = default;
};

// Chat conversations are recognised by the chat application's identifiers or the host of its web
// client.
inline constexpr std::string_view chatWebClientHost = "app.slack.com";

std::vector<Passage> prepare(const LocalVazozerContent& content);

} // namespace LocalMemoryPassages

} // namespace UnderstandingEngine
