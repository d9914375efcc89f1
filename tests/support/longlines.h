#pragma once

#include <QString>

// The heaviest load the serial assistant's send lines allow: twenty lines filled to the most
// a line edit holds.
namespace LongLines {

constexpr int LineCount = 20;
constexpr int LineLength = 32767;

// The row's number, then "A" and "中" in runs of 1, 2, 4 … 16,384 characters, one run length
// per row: from the mix that is dearest to lay out to one that is all "A" after the log's cut.
QString line(int row);

} // namespace LongLines
