#pragma once

// FrameSlots: which of a player's frame buffers the video item's frame
// thread may draw into, which one the scene shows and which one it shows
// next. A player has `count` buffers: the one the scene shows, the newest
// finished one, the one it finished last while it waited to be shown (its
// frame at A, see MpvLoopEngine) and one to draw into.
//
// The frame a player finished while waiting is "pinned": the first one the
// scene takes once the player is shown, even when the player has finished
// newer frames since it was switched to (the scene may synchronise a frame
// or more after the switch when frames are slow). Only the scene's taking it
// clears the mark, so the first frame shown after a switch is the waiting
// frame.
//
// Plain data: the frame thread guards it with its own lock.

namespace tavlo::player {

class FrameSlots {
public:
    static constexpr int count = 4;

    /// A buffer that is neither the newest, nor the scene's, nor the pinned
    /// one; -1 when there is none.
    int freeSlot() const {
        for (int i = 0; i < count; ++i)
            if (i != latest_ && i != inScene_ && i != pinned_) return i;
        return -1;
    }

    /// A frame was finished in `slot`. `shown`: the player is the one the
    /// scene shows (at the moment the frame was finished).
    void finished(int slot, bool shown) {
        latest_ = slot;
        // While waiting, its newest frame is the one to show first. Once
        // shown, a pin it still holds stays until the scene has taken it.
        if (!shown) pinned_ = slot;
    }

    /// What the scene takes of the shown player: the slot it shows from now
    /// on (-1: none yet) and the slot it no longer shows (-1: none), which
    /// goes back to the frame thread once the scene is done with it.
    struct Take {
        int show = -1;
        int released = -1;
    };
    Take take() {
        Take out;
        const int next = pinned_ >= 0 ? pinned_ : latest_;
        pinned_ = -1;
        if (next >= 0 && next != inScene_) {
            out.released = inScene_;
            inScene_ = next;
        }
        out.show = inScene_;
        return out;
    }

    /// The scene no longer shows this player (another one is shown): the
    /// slot it showed (-1: none). A pin is kept for when it is shown again.
    int release() {
        const int out = inScene_;
        inScene_ = -1;
        return out;
    }

    int latest() const { return latest_; }
    int inScene() const { return inScene_; }
    int pinned() const { return pinned_; }

private:
    int latest_ = -1;  // newest finished frame
    int inScene_ = -1; // the frame the scene shows
    int pinned_ = -1;  // the frame finished last while waiting: shown first
};

} // namespace tavlo::player
