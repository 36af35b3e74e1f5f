#include "pnm.hpp"
