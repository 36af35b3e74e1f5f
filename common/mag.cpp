#include "mag.hpp"
