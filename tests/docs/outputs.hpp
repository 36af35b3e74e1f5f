// What a file that a documented command wrote must be, judged by its
// name: netpbm reads every PNM picture (all images of a stream) and PNG
// picture, our reader decodes every MAG file without a complaint, and a
// LIPS stream starts with the job start.
#pragma once

#include <string>

namespace pixtest {

void check_output(const std::string& dir, const std::string& rel, const std::string& data);

}  // namespace pixtest
