#!/bin/sh
# Usage: bench/floor-benchB.sh DIR OUT.mp4   (DIR made by the shared bench's prepare.sh)
# The hand-written minimal FFmpeg command for benchB: A full frame; B and C scaled to 0.4 with their
# centres at (0.25, 0.25) and (0.75, 0.25); A again at 0.4, turned 10 degrees, centred at (0.5, 0.75);
# the sounds of A, B and C mixed (the second A is silent). A is decoded once and split.
cd "$1" || exit 2
exec ffmpeg -y -v error -nostdin -i A.mp4 -i B.mp4 -i C.mp4 -filter_complex "[0:v]split[a][a2];[1:v]scale=768:432[b];[2:v]scale=768:432[c];[a2]scale=768:432,format=yuva420p,rotate=10*PI/180:ow=rotw(10*PI/180):oh=roth(10*PI/180):c=black@0[d];[a][b]overlay=x=96:y=54[ab];[ab][c]overlay=x=1056:y=54[abc];[abc][d]overlay=x=960-w/2:y=810-h/2[v];[0:a][1:a][2:a]amix=inputs=3:normalize=0[a]" -map "[v]" -map "[a]" -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k -r 30 -t 10 "$2"
