# The impulse response of the demo: peak level per millisecond after a
# single click, with the preset's audible heads marked.
#
#   gnuplot -e "datafile='ir.dat'; outfile='ir.png'; marks='marks.gp'; title='...'" impulse-response.gp
#
# marks is a gnuplot file of "set arrow" / "set label" lines, one pair per head.
set terminal pngcairo size 1400,560 font "sans,10"
set output outfile
set title title
set xlabel "time after the click (ms)"
set ylabel "peak level per ms (dBFS)"
set yrange [-100:5]
set xrange [-20:*]
set grid ytics lc rgb "#dddddd"
set key top right
load marks
plot datafile using 1:2 with lines lw 1 lc rgb "#1f5fa0" title "left output", \
     datafile using 1:3 with lines lw 1 lc rgb "#c05020" dt 3 title "right output"
