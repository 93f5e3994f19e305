// A contact sheet of a rendered clip: for each chosen frame a row of input,
// the effect's output and the analyses the effect runs (person mask, depth
// map), labelled, so the result can be judged at a glance. Only small copies
// of the chosen frames are kept.
#pragma once

#include "host/image.h"

#include <string>
#include <vector>

namespace render {

class ContactSheet {
public:
    // Panels are `panelHeight` high and as wide as the frame's aspect says.
    // The mask and depth columns are there only for an effect that runs
    // that analysis.
    ContactSheet(int frameWidth, int frameHeight, bool showsPersonMask = true, bool showsDepthMap = true,
                 int panelHeight = 180);

    // Any picture may be empty (an analysis not delivered yet): its panel
    // says so. Pictures of columns the sheet does not show are ignored.
    void addRow(int frame, double seconds, const host::Image& input, const host::Image& output,
                const host::Image& personMask, const host::Image& depthMap);
    int rowCount() const { return static_cast<int>(rows_.size()); }

    host::Image compose() const;

private:
    struct Row {
        int frame = 0;
        double seconds = 0.0;
        std::vector<host::Image> panels;
    };

    host::Image thumbnail(const host::Image& picture) const;

    bool showsPersonMask_;
    bool showsDepthMap_;
    std::vector<const char*> titles_;
    int panelWidth_;
    int panelHeight_;
    std::vector<Row> rows_;
};

// Draws `text` with its top-left corner at (x, y), each font pixel `scale`
// pixels square.
void drawText(host::Image& image, int x, int y, const std::string& text, const uint8_t colour[4], int scale);

}  // namespace render
