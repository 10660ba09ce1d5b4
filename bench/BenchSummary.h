#pragma once
// Rows of the combined benchmark table (scripts/bench.sh): appended to the
// file named by a benchmark's second argument, when it has one.

#include <cstdio>
#include <string>

inline void SummaryRow(int argc, char** argv, const std::string& what, const std::string& measure, double value,
                       const std::string& target) {
    if (argc < 3) return;
    if (FILE* file = std::fopen(argv[2], "a")) {
        std::fprintf(file, "%s\t%s\t%.3f\t%s\n", what.c_str(), measure.c_str(), value, target.c_str());
        std::fclose(file);
    }
}
