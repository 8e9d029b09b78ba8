// Where a bent wire turns, two copies of the effect meet, one a segment.
#pragma once

namespace fit {

// How far a band of half-width `half` reaches past a joint where the wire
// turns by `turn` radians (0: straight on), so that it and the next band
// cover the turn with no gap: its outer corner lies half x tan(turn / 2)
// past the joint, then the band's end taper, where it mixes back to what
// lies under it (`taper`: 1.414 px at full resolution, that many of the
// render's own pixels when it is downsampled), and half a pixel. No further:
// past the joint its samples across it fall on the other segment's wire.
double jointReach(double half, double turn, double taper = 1.415);
// The angle between two directions, 0 to pi radians.
double turnBetween(double ux, double uy, double vx, double vy);

}  // namespace fit
