# The input's and the output's spectrograms, one above the other on the same
# time axis, so that every echo sits under the note it repeats.
#
#   gnuplot -e "indata='in.dat'; outdata='out.dat'; outfile='x.png'; titlefile='title.txt'; \
#               from=1.8; to=12" sonograms.gp
#
# The data files are reelmirage-demo spectrogram output ("s log10(Hz) dBFS");
# titlefile holds the title on its first line, the subtitle on its second.
set terminal pngcairo size 1400,820 font "sans,10"
set output outfile
title = system("sed -n 1p '" . titlefile . "'")
subtitle = system("sed -n 2p '" . titlefile . "'")

set palette defined (-100 "#000010", -80 "#20104a", -60 "#6a1a6e", -40 "#c0392b", -25 "#f39c12", -10 "#fff3b0")
set cbrange [-100:-10]
set cblabel "dBFS"
set xrange [from:to]
set yrange [log10(40):log10(16000)]
set ytics ("50" log10(50), "100" 2, "200" log10(200), "500" log10(500), "1k" 3, "2k" log10(2000), \
           "5k" log10(5000), "10k" 4)
set ylabel "frequency (Hz)"
set grid xtics lc rgb "#606060" lw 0.5
set tics out

set multiplot title title . "\n" . subtitle font ",12" layout 2,1 margins 0.07,0.9,0.08,0.9 spacing 0,0.07
set title "input" offset 0,-0.6
set format x ""
plot indata using 1:2:3 with image notitle
set title "output (left and right averaged)" offset 0,-0.6
set format x "%g"
set xlabel "time (s)"
plot outdata using 1:2:3 with image notitle
unset multiplot
