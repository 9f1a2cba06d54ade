#!/bin/sh
# Usage: bench/melt-benchB.sh DIR OUT.mp4   (DIR made by the shared bench's prepare.sh; needs Debian's melt)
# benchB in MLT, the peer engine: A full frame on the bottom track; B and C at 40% with their centres at
# (0.25, 0.25) and (0.75, 0.25); A again at 40%, turned 10 degrees, centred at (0.5, 0.75); the sounds of
# A, B and C mixed (the second A is silent, so it is not mixed in). The encoder settings are the floor's.
cd "$1" || exit 2
exec melt -silent -quiet -profile atsc_1080p_30 A.mp4 out=299 \
  -track B.mp4 out=299 -track C.mp4 out=299 -track A.mp4 out=299 \
  -transition composite a_track=0 b_track=1 geometry="5%/5%:40%x40%" in=0 out=299 \
  -transition composite a_track=0 b_track=2 geometry="55%/5%:40%x40%" in=0 out=299 \
  -transition affine a_track=0 b_track=3 rect="576/594:768x432" fix_rotate_x=10 in=0 out=299 \
  -transition mix a_track=0 b_track=1 in=0 out=299 always_active=1 \
  -transition mix a_track=0 b_track=2 in=0 out=299 always_active=1 \
  -consumer avformat:"$2" vcodec=libx264 preset=veryfast crf=23 acodec=aac ab=192k real_time=-2 terminate_on_pause=1
