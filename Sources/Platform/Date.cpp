#include "Platform/Date.hpp"
