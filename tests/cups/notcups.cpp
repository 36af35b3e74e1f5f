// A library named as libcups that has none of its calls: the filter,
// finding it first, cannot load libcups.
extern "C" void pixtest_not_libcups() {}
