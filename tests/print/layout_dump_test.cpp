/*
 * Pins the JSON text that CoreJson produces for a LayoutDump and checks that reading it back gives
 * an equal object.
 */
#include <gtest/gtest.h>

#include "core/print/layout_dump.h"

namespace selvano {
namespace {

TEST(LayoutDump, JsonFormAndRoundTrip) {
    LayoutDump d;
    d.Paper = "A4 Kağıt";
    d.PaperWMm = 210;
    d.PaperHMm = 297;
    d.Dpi = 300;
    // GapY is left unset yet is written as 0, whereas the unset Warnings is left out of the text
    // altogether.
    d.GapX = 2.5;
    d.Cells = std::vector<Cell>{Cell("tr-passport", 5, 5.25, 50, 60, true)};
    d.ReferenceRectsMm = std::vector<std::vector<double>>{{0, 0, 100, 150}};
    const char* expected = R"({
  "paper": "A4 Ka\u011F\u0131t",
  "paper_w_mm": 210,
  "paper_h_mm": 297,
  "dpi": 300,
  "gap_x": 2.5,
  "gap_y": 0,
  "cells": [
    {
      "size_id": "tr-passport",
      "x": 5,
      "y": 5.25,
      "w": 50,
      "h": 60,
      "rotated": true
    }
  ],
  "reference_rects_mm": [
    [
      0,
      0,
      100,
      150
    ]
  ]
})";
    std::string text = CoreJson::Write(d);
    EXPECT_EQ(text, expected);
    auto back = CoreJson::Read<LayoutDump>(text);
    // Must stop here on failure, as the lines below dereference the result.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
    EXPECT_FALSE(back->Warnings);

    // A lacking member of a cell reads as zero, false or empty.
    auto cells = CoreJson::Read<std::vector<Cell>>(R"([{"w": 35, "extra": 1}])");
    // The unknown member "extra" is ignored, and W is the one value taken from the text.
    EXPECT_EQ(*cells, std::vector<Cell>{Cell("", 0, 0, 35, 0, false)});
}

}  // namespace
}  // namespace selvano
