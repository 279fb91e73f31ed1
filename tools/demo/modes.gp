# The fifteen tape-head modes on one time axis: a row per mode with the
# heads one hears, the repeats that follow them and the heads that feed back.
#
#   gnuplot -e "datafile='modes.dat'; outfile='modes.png'" modes.gp
#
# datafile is `reelmirage-guide modes-plot`: "mode kind ms level" with kind
# 0 a head heard, 1 a repeat, 2 a head that feeds back.
set terminal pngcairo size 1400,860 font "sans,10"
set output outfile
set title "Reelmirage tape-head modes at normal tape speed: when each head sounds after a note" font ",12"
set xlabel "time after the note (ms)"
set xrange [0:2400]
set xtics 200
set mxtics 2
set yrange [14.6:-0.8]
set ytics 1 format "mode %g" scale 0
set grid xtics mxtics lc rgb "#e4e4e4" lw 1
set key outside bottom center horizontal

# Point size from the level: a head at full level is the largest dot; -40 dB vanishes.
size(level) = level <= 0.01 ? 0 : 0.35 + 2.2 * (1 + log10(level) / 2)

plot datafile using 3:($2 == 1 ? $1 : 1/0):(size($4)) with points pt 7 ps variable lc rgb "#9aa6bf" \
         title "repeats (feedback 0.5, feedback mode 0)", \
     datafile using 3:($2 == 0 ? $1 : 1/0):(size($4)) with points pt 7 ps variable lc rgb "#1f5fa0" \
         title "heads you hear (size: level)", \
     datafile using 3:($2 == 2 ? $1 + 0.32 : 1/0) with points pt 9 ps 1.1 lc rgb "#c05020" \
         title "heads that feed back", \
     datafile using 3:($2 == 0 ? $1 - 0.3 : 1/0):(sprintf("%d", $3)) with labels font ",7" tc rgb "#1f5fa0" \
         notitle
