// Which part of the picture the person network looks at next.
//
// The networks were trained on close-ups: a performer a quarter of a wide
// stage shot tall is some thirty rows of the 256 x 144 analysis image and is
// mostly not seen. So when the person is small the analysis zooms onto a
// padded region around them, at the network's aspect, and maps the mask back
// into the picture. A zoomed analysis cannot see someone entering elsewhere:
// every few results it glances at the whole frame or one of nine overlapping
// tiles instead. When the whole frame shows nobody it searches the tiles and
// looks at each find close up before following one. Large performers are
// analysed exactly as before, from the whole frame.
//
// Plain arithmetic on boxes: no GL, no threads; the worker owns the planner.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/mask_grid.h"
#include "analysis/person_boxes.h"
#include "analysis/subject_geometry.h"

namespace fx {

// What an analysis frame is for.
//  Whole:  the whole frame, published as it always was.
//  Verify: a zoom onto a candidate the whole frame or a tile found; published
//          only when it shows a person.
//  Zoom:   a zoom that follows a confirmed performer; published when it finds them.
//  Look:   a whole-frame or tile glance for people the zoom cannot see, or a
//          tile of the search; only steers the next region.
//  Detect: the whole frame for the multi-person detector (gridColumns x
//          gridRows: its content size); updates the performers' tracks.
//  Stage:  a zoom onto one group of several performers; its mask is joined
//          with the other groups' and published.
enum class AnalysisKind : uint8_t { Whole, Zoom, Verify, Look, Detect, Stage };

// The analysis images the person networks take: 256 columns, and 144 rows
// (the wide network) or 256 (the square one).
constexpr int32_t kGridColumns = 256;
constexpr int32_t kWideGridRows = 144;
constexpr int32_t kSquareGridRows = 256;

struct AnalysisRequest {
    PictureRegion region{0.0f, 0.0f, 1.0f, 1.0f};
    AnalysisKind kind = AnalysisKind::Whole;
    // Rows of the analysis image the region is reduced to; 0: the frame's
    // own (wide for wide frames). A zoom picks the network whose shape fits
    // the people it looks at.
    int32_t gridRows = 0;
    // Whose zoom this is: 0 the lead performer's (and every other kind), 1 a
    // second performer's, across the stage from the lead; for Stage, the
    // group's index.
    uint8_t slot = 0;
    // Columns of the analysis image; 0: kGridColumns (only Detect differs).
    int32_t gridColumns = 0;
    // Stage: the key of the group the zoom is for.
    uint32_t key = 0;
    // When the frame reduced for it was presented (render thread's clock,
    // seconds); set at submission, not part of what the request asks for.
    double time = 0.0;
};

bool isWholePicture(const PictureRegion& region);
bool sameRegion(const PictureRegion& a, const PictureRegion& b);
bool sameRequest(const AnalysisRequest& a, const AnalysisRequest& b);

// Geometry measured in an analysed region's own coordinates into picture
// coordinates: box, head (radius in frame heights) and face.
void mapGeometryToPicture(const PictureRegion& analysed, SubjectGeometry& geometry);

struct RegionPlan {
    bool publish = false;   // the result goes to the render thread
    bool settled = false;   // the analysis has found what there is to find
    bool together = false;  // the published mask joins the lead's and the second performer's zooms
};

// Tunables, kept together so the note and the tests can name them.
struct ZoomLimits {
    static constexpr float kPadding = 1.4f;         // region = 1.4 x the people's box
    static constexpr float kTightPadding = 1.2f;    // narrowed to this before giving up on a zoom
    static constexpr float kEnterHeight = 0.8f;      // zoom when the region is at most this tall
    static constexpr float kStayHeight = 0.9f;       // and stay zoomed up to this
    static constexpr float kMinHeight = 0.2f;       // never closer than a fifth of the frame
    static constexpr float kSureEnough = 0.68f;     // mean network value of a zoomed person
    static constexpr float kJoinScore = 0.85f;      // a glance's find that joins the zoom
    static constexpr float kMostOfRegion = 0.6f;    // a zoomed "person" filling more is furniture
    static constexpr int kCandidates = 4;           // zooms tried after a search
    static constexpr int kLookEvery = 12;           // zoomed results between two glances
    static constexpr int kWholeAfterTooLarge = 40;  // whole-frame results before zooming again
    static constexpr int kMaxGrowth = 3;            // re-zooms on a cut-off person before settling
    static constexpr int kRetries = 2;              // further looks at a find cut off by its verification
    static constexpr int kSettleWithin = 40;        // analyses before any result counts as settled
    static constexpr float kSecondScore = 0.7f;     // a confirmed find taken on as a second performer
    static constexpr int kSecondMisses = 2;         // zooms in a row without the second performer before they are let go
    static constexpr float kGrowthReach = 0.25f;    // a followed box grows at most this much of itself a side a zoom
};

class RegionPlanner {
public:
    // After the analysis of `analysed` (on a gridWidth x gridHeight image)
    // found `people`. frameAspect is the picture's width / height.
    // `analysed` is taken by value: it may be the planner's own next().
    RegionPlan onAnalysed(AnalysisRequest analysed, const std::vector<PersonBox>& people, bool inputHasAlpha,
                          float frameAspect, int32_t gridWidth, int32_t gridHeight);
    const AnalysisRequest& next() const { return next_; }
    void reset() { *this = RegionPlanner(); }
    // The detector sees the one performer on stage at `performer`: a zoom
    // that no longer overlaps them follows something else (furniture the
    // network takes for a person, left behind as they ran off), and is
    // turned onto them. Without a zoom, when the analysis has lost them
    // (searching the tiles, on whole frames after a zoom grew too large, or
    // showing nobody), they are zoomed onto when a whole frame's find of
    // that size would be, unless the search has finds to verify (one may
    // be someone the detector missed); large performers, whole frames that
    // show someone, and a picture with its own cut-out are left alone.
    // Nothing changes while the zoom overlaps them.
    void redirect(const PersonBox& performer, float frameAspect);

    // The region around a box at the grid's aspect, or none when it would be
    // taller than `limit` or wider than the picture: then the whole frame
    // serves as well. Around one person the margin may narrow to fit;
    // around a group it stays full, so scattered finds do not pass for one.
    enum class Margin { Full, MayNarrow };
    static std::optional<PictureRegion> regionAround(const PersonBox& box, float frameAspect, float gridAspect,
                                                     float limit, Margin margin = Margin::Full);
    // A zoom onto a box: the square network for someone at least as tall as
    // wide in pixels (a standing performer then fills twice the rows the
    // wide network would give them), the wide one for a row of people; the
    // other shape when the preferred one does not fit the picture. None when
    // neither does. currentRows: the grid of the zoom that follows them, whose
    // shape is kept until the box has clearly turned.
    static std::optional<AnalysisRequest> zoomAround(const PersonBox& box, float frameAspect, float limit,
                                                     AnalysisKind kind, Margin margin = Margin::Full,
                                                     int32_t currentRows = 0);
    // A region `height` frame heights tall (at least kMinHeight) at the
    // grid's aspect around a centre, pushed back inside the picture.
    static std::optional<PictureRegion> regionOfHeight(float centreX, float centreY, float height, float frameAspect,
                                                       float gridAspect, float limit);
    // The search tiles: 3 x 3, each 45 % of the frame each way, overlapping;
    // the bottom row first, where performers stand.
    static constexpr int kTileCount = 9;
    static PictureRegion tile(int index);

private:
    struct Candidate {
        PersonBox box;
        float score = 0.0f;
        bool group = false;    // everyone the whole frame saw, together
        int retries = 0;       // further looks after a cut-off first one
    };

    RegionPlan afterWhole(const std::vector<PersonBox>& people, bool inputHasAlpha, float frameAspect);
    RegionPlan afterVerify(const AnalysisRequest& analysed, const std::vector<PersonBox>& people, float frameAspect,
                           int32_t gridWidth, int32_t gridHeight);
    RegionPlan afterZoom(const AnalysisRequest& analysed, const std::vector<PersonBox>& people, float frameAspect,
                         int32_t gridWidth, int32_t gridHeight);
    RegionPlan afterLook(const AnalysisRequest& analysed, const std::vector<PersonBox>& people, float frameAspect);
    RegionPlan track(const AnalysisRequest& analysed, const std::vector<PersonBox>& people, float frameAspect,
                     int32_t gridWidth, int32_t gridHeight);
    void addCandidates(const std::vector<PersonBox>& people, float frameAspect, bool withUnion);
    bool verifyNext(float frameAspect);
    RegionPlan chooseConfirmed(float frameAspect);
    RegionPlan trackSecond(const AnalysisRequest& analysed, const std::vector<PersonBox>& people, float frameAspect,
                           int32_t gridWidth, int32_t gridHeight);
    void startSecond(const PersonBox& box, float frameAspect);
    // Follows `whom` with `zoom`, the next request.
    void follow(const AnalysisRequest& zoom, const PersonBox& whom);
    void dropSecond() { secondOn_ = false; }
    void startSearch();
    void searchNextTile();

    AnalysisRequest next_;
    bool zoomed_ = false;       // following a confirmed performer
    AnalysisRequest zoom_;      // the region followed, and its grid
    PersonBox peopleBox_;       // everyone the zoom last found
    std::vector<Candidate> candidates_;
    std::vector<Candidate> confirmed_;  // candidates a zoom showed to be people
    Candidate verifying_;       // the candidate the pending verification zooms onto
    bool personShown_ = false;  // the last published result showed someone
    bool searched_ = false;     // the candidates include a tile search's
    int sinceLook_ = 0;         // zoomed results since the last glance
    int lookIndex_ = 0;         // even: the whole frame; odd: tile index / 2
    int searchTile_ = 0;        // next tile of the search
    int searchedTiles_ = 0;     // tiles of the current search done
    bool searchedEmpty_ = false;  // a whole search found nobody
    int misses_ = 0;            // zoomed analyses in a row without the person
    int growths_ = 0;           // re-zooms in a row on a cut-off person
    int wholeHold_ = 0;         // whole-frame results left before zooming again
    // A whole frame missed the performer a zoom had just followed: the
    // network does not see them there, so they are zoomed onto however
    // tall, instead of being left to whole frames.
    bool wholeBlind_ = false;
    bool alphaInput_ = false;   // the last whole frame carried its own cut-out
    int analyses_ = 0;          // since the start
    // A second performer too far from the lead for one region: zoomed onto
    // in turn with the lead, their masks published together.
    bool secondOn_ = false;
    AnalysisRequest second_;    // their region, grid, slot 1
    PersonBox secondBox_;       // where they were last found
    int secondMisses_ = 0;
    bool secondShown_ = false;  // their zoom has found them since they were taken on
    bool leadSettled_ = false;  // the lead's last result had settled
    AnalysisRequest leadNext_;  // the lead's zoom, waiting while the second's runs
};

}  // namespace fx
