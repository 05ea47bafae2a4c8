// The yardstick of the desktop capture benchmark: every 0.5 s it reads the active window of one
// application whole (each element's role, name and entire text), with no cache of its own.
//
// Usage: AtspiBareWalker <process id> <seconds>

#include <atspi/atspi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

AtspiAccessible* applicationOf(int pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    AtspiAccessible* found = nullptr;
    for (int index = 0; index < count && found == nullptr; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(desktop, index, nullptr);
        if (child == nullptr) continue;
        if (static_cast<int>(atspi_accessible_get_process_id(child, nullptr)) == pid) found = child;
        else g_object_unref(child);
    }
    g_object_unref(desktop);
    return found;
}

AtspiAccessible* activeWindow(AtspiAccessible* application) {
    const int count = atspi_accessible_get_child_count(application, nullptr);
    AtspiAccessible* fallback = nullptr;
    for (int index = 0; index < count; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(application, index, nullptr);
        if (child == nullptr) continue;
        AtspiStateSet* states = atspi_accessible_get_state_set(child);
        const bool active = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_ACTIVE);
        if (states != nullptr) g_object_unref(states);
        if (active) {
            if (fallback != nullptr) g_object_unref(fallback);
            return child;
        }
        if (fallback == nullptr) fallback = child;
        else g_object_unref(child);
    }
    return fallback;
}

std::size_t walk(AtspiAccessible* root) {
    std::size_t characters = 0;
    std::vector<AtspiAccessible*> stack{static_cast<AtspiAccessible*>(g_object_ref(root))};
    std::size_t visited = 0;
    while (!stack.empty() && visited < 5000) {
        AtspiAccessible* node = stack.back();
        stack.pop_back();
        ++visited;
        g_free(atspi_accessible_get_role_name(node, nullptr));
        g_free(atspi_accessible_get_name(node, nullptr));
        if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
            gchar* content = atspi_text_get_text(text, 0, -1, nullptr);
            if (content != nullptr) characters += std::strlen(content);
            g_free(content);
            g_object_unref(text);
        }
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int index = count - 1; index >= 0; --index)
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, index, nullptr)) stack.push_back(child);
        g_object_unref(node);
    }
    for (auto* left : stack) g_object_unref(left);
    return characters;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: AtspiBareWalker <process id> <seconds>\n");
        return 2;
    }
    const int pid = std::atoi(argv[1]);
    const double seconds = std::atof(argv[2]);
    if (atspi_init() > 1) return 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto next = std::chrono::steady_clock::now();
    int reads = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (AtspiAccessible* application = applicationOf(pid)) {
            if (AtspiAccessible* window = activeWindow(application)) {
                walk(window);
                g_object_unref(window);
            }
            g_object_unref(application);
        }
        ++reads;
        // Events and replies that arrived meanwhile, as a main loop would take them.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        next += std::chrono::milliseconds(500);
        std::this_thread::sleep_until(next);
    }
    std::printf("%d\n", reads);
    return 0;
}
