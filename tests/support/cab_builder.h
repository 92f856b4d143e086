// Cabinets built by a few lines of test code, for what gcab cannot make:
// several folders, reserve areas, names of any bytes, any words, a name
// twice, continued members and a set's neighbours. Data is stored
// uncompressed, one data block per folder, without checksums (0, which
// readers take as none).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct cab_built_member {
    std::string name;            // as stored, without its NUL
    uint16_t date_word = 0x5A21; // 2025-01-01
    uint16_t time_word = 0x6000; // 12:00:00
    uint16_t folder = 0;         // or 0xFFFD, 0xFFFE, 0xFFFF
    uint16_t attributes = 0x20;  // 0x80: the name is UTF-8
    std::string data = "data\n";
};

struct cab_plan {
    std::vector<cab_built_member> members;
    int folders = 1;
    std::string header_reserve; // the header's reserve bytes (with folder_ and data_reserve)
    uint8_t folder_reserve = 0;
    uint8_t data_reserve = 0;
    bool reserve_present = false;                // the reserve fields, even where all are empty
    std::string previous_cabinet, previous_disk; // set: the previous cabinet is named
    std::string next_cabinet, next_disk;
};

struct cab_built {
    std::string bytes;
    std::vector<size_t> records; // where each member record starts
};

cab_built build_cabinet(const cab_plan &plan);
