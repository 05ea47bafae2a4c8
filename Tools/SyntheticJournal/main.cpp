#include <iostream>
#include <string>
#include <vector>

#include "ObserverResilience/SyntheticJournalCommand.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return ObserverResilience::SyntheticJournalCommand::run(arguments, std::cout, std::cerr);
}
