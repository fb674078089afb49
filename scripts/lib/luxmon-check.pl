#!/usr/bin/perl
# Judges what a luxmon run on the Linux bench left behind, for the soak and
# SIGINT-storm scripts. Plain perl (perl-base), no modules.
#
#   luxmon-check.pl console [--whole] [--id HEX] [--typescript] FILE
#       FILE is luxmon's standard output. The farewell "\r\nHandler:exit\r\n"
#       must come exactly once and last; what precedes it must be a prefix of
#       a well-formed transcript (start-up lines, then cycles of INT line, lux
#       line and empty line). --whole: that prefix must also end on a whole
#       line. --id: the ID the start-up line must show (default: 0x50 or, for
#       a sensor that did not answer its ID read, 0x0). --typescript: FILE was written by
#       script(1); its header and footer lines are dropped first.
#   luxmon-check.pl trace FILE
#       FILE is the bench's trace. Every i2c descriptor opened was closed, the
#       exit record says none is open, and no bus or GPIO access follows a
#       self-sent SIGINT.
#   luxmon-check.pl running [--typescript] FILE
#       For a run still going: FILE so far must be a prefix of a well-formed
#       transcript, without the farewell.
#   luxmon-check.pl bytes [--typescript] FILE
#       Prints how many bytes luxmon wrote to the console.
#   luxmon-check.pl selftest
#       Checks the console judge on good and bad transcripts.
#
# Prints "ok key=value..." (figures of the run) or "fail KIND: detail" and
# exits 0 or 1.
use strict;
use warnings;

my $FAREWELL = "\r\nHandler:exit\r\n";
my $OVERFLOW = "Numerical overflow!/r/n";

sub slurp {
    my ($path) = @_;
    open(my $f, '<:raw', $path) or return undef;
    local $/;
    my $text = <$f>;
    close($f);
    return defined $text ? $text : '';
}

sub is_prefix { my ($part, $whole) = @_; return substr($whole, 0, length $part) eq $part; }

# A complete lux line: returns (ok, overflow, value).
sub lux_line {
    my ($l) = @_;
    return (0) unless $l =~ /^(\Q$OVERFLOW\E)?Lux = (0|[1-9][0-9]{0,4})$/;
    my ($ovf, $v) = (defined $1 ? 1 : 0, $2);
    return (0) if $v > 65535;
    return (0) if $ovf && $v != 0; # an overflow cycle yields 0
    return (1, $ovf, $v);
}

sub lux_partial {
    my ($p) = @_;
    return 1 if is_prefix($p, $OVERFLOW);
    $p = substr($p, length $OVERFLOW) if is_prefix($OVERFLOW, $p);
    return 1 if is_prefix($p, "Lux = ");
    if ($p =~ /^Lux = (0|[1-9][0-9]{0,4})(\r?)$/) {
        return $1 <= 65535;
    }
    return 0;
}

# Judges the console text before the farewell. Returns a failure text, or
# undef and fills %$fig.
sub judge_transcript {
    my ($text, $ids, $whole, $fig) = @_;
    my @id_lines = map { "ID = 0x$_ " } @$ids;
    my @head = ("USE_DEV_LIB ", "DEV I2C Device", "DEV I2C Device");
    my @lines = split(/\r\n/, $text, -1);
    my $cut = @lines ? pop @lines : ''; # after the last CR LF: empty unless cut mid-line
    return "malformed: ends inside a line" if $whole && $cut ne '';
    my %f = (cycles => 0, int0 => 0, int1 => 0, overflow => 0, lux_min => '-',
             lux_max => '-', cut => ($cut eq '' ? 0 : 1), lines => scalar @lines);
    my $slot = 0; # 0..3 start-up, then 4 + (cycle position)
    for my $l (@lines) {
        if ($slot < 3) {
            return "malformed: start-up line " . ($slot + 1) . " is \"$l\"" unless $l eq $head[$slot];
        } elsif ($slot == 3) {
            return "malformed: ID line \"$l\"" unless grep { $l eq $_ } @id_lines;
        } else {
            my $pos = ($slot - 4) % 3;
            if ($pos == 0) {
                return "malformed: INT line \"$l\"" unless $l =~ /^INT ([01])$/;
                $f{"int$1"}++;
            } elsif ($pos == 1) {
                my ($ok, $ovf, $v) = lux_line($l);
                return "malformed: lux line \"$l\"" unless $ok;
                $f{overflow} += $ovf;
                $f{lux_min} = $v if $f{lux_min} eq '-' || $v < $f{lux_min};
                $f{lux_max} = $v if $f{lux_max} eq '-' || $v > $f{lux_max};
            } else {
                return "malformed: \"$l\" where the cycle's empty line belongs" unless $l eq '';
                $f{cycles}++;
            }
        }
        $slot++;
    }
    if ($cut ne '') {
        my $ok;
        if ($slot < 3) {
            $ok = is_prefix($cut, "$head[$slot]\r");
        } elsif ($slot == 3) {
            $ok = grep { is_prefix($cut, "$_\r") } @id_lines;
        } else {
            my $pos = ($slot - 4) % 3;
            $ok = $pos == 0 ? (is_prefix($cut, "INT 0\r") || is_prefix($cut, "INT 1\r"))
                : $pos == 1 ? lux_partial($cut)
                :             $cut eq "\r";
        }
        return "malformed: cut line \"$cut\"" unless $ok;
    }
    %$fig = %f;
    return undef;
}

sub judge_console {
    my ($out, $ids, $whole, $fig) = @_;
    my $at = index($out, $FAREWELL);
    return "no-farewell" if $at < 0;
    return "farewell-twice" if index($out, $FAREWELL, $at + 1) >= 0;
    return "farewell-not-last" if $at + length($FAREWELL) != length($out);
    return judge_transcript(substr($out, 0, $at), $ids, $whole, $fig);
}

sub figures { my ($f) = @_; return join(' ', map { "$_=$f->{$_}" } sort keys %$f); }

sub console_text {
    my ($path, $typescript) = @_;
    my $out = slurp($path);
    if (defined $out && $typescript) {
        $out =~ s/\AScript started on [^\n]*\n//;
        $out =~ s/\n?Script done on [^\n]*\n\z//;
    }
    return $out;
}

sub cmd_bytes {
    my $typescript = @ARGV && $ARGV[0] eq '--typescript' ? shift @ARGV : 0;
    my $out = console_text($ARGV[0] // '', $typescript);
    print defined $out ? length($out) : 0, "\n";
    return 0;
}

sub cmd_running {
    my $typescript = @ARGV && $ARGV[0] eq '--typescript' ? shift @ARGV : 0;
    my $out = console_text($ARGV[0] // '', $typescript);
    unless (defined $out) { print "fail no-output: cannot read the console file\n"; return 1; }
    my %fig;
    my $why = index($out, $FAREWELL) >= 0 ? "early-farewell"
                                          : judge_transcript($out, ['50', '0'], 0, \%fig);
    if (defined $why) { print "fail $why\n"; return 1; }
    print "ok ", figures(\%fig), "\n";
    return 0;
}

sub cmd_console {
    my ($whole, $typescript, $ids) = (0, 0, ['50', '0']);
    while (@ARGV && $ARGV[0] =~ /^--/) {
        my $o = shift @ARGV;
        if ($o eq '--whole') { $whole = 1; }
        elsif ($o eq '--typescript') { $typescript = 1; }
        elsif ($o eq '--id') { (my $id = shift @ARGV // '') =~ s/^0x//; $ids = [uc $id]; }
        else { die "luxmon-check: unknown option $o\n"; }
    }
    my $out = console_text($ARGV[0] // '', $typescript);
    unless (defined $out) { print "fail no-output: cannot read the console file\n"; return 1; }
    my %fig;
    my $why = judge_console($out, $ids, $whole, \%fig);
    if (defined $why) { print "fail $why\n"; return 1; }
    print "ok ", figures(\%fig), "\n";
    return 0;
}

sub cmd_trace {
    my $text = slurp($ARGV[0] // '');
    unless (defined $text) { print "fail no-trace: cannot read the trace\n"; return 1; }
    my %open;
    my ($opened, $sigint, $exit_line, $after_exit) = (0, '', undef, 0);
    my %faults = (eio => 0, enxio => 0, nack => 0);
    for my $line (split /\n/, $text) {
        next unless $line =~ /^\[[ 0-9.]+\] (.*)$/;
        my $e = $1;
        if (defined $exit_line) { $after_exit = 1; last; }
        if ($e =~ /^O \/dev\/i2c-1 d(\d+)$/) { $open{$1} = 1; $opened++; }
        elsif ($e =~ /^C d(\d+)$/) { delete $open{$1}; }
        elsif ($e =~ /^SIGINT (.*)$/) { $sigint = $1 if $sigint eq ''; }
        elsif ($e =~ /^EXIT open (.*)$/) { $exit_line = $1; }
        elsif ($e =~ /^[WRG] /) {
            if ($sigint ne '') {
                print "fail traffic-after-sigint: \"$e\" after SIGINT $sigint\n";
                return 1;
            }
            $faults{eio}++ if $e =~ /FAULT EIO$/;
            $faults{enxio}++ if $e =~ /FAULT ENXIO$/;
            $faults{nack}++ if $e =~ /NACK /;
        }
    }
    if (!defined $exit_line) { print "fail no-exit-record: the trace has no EXIT line\n"; return 1; }
    if ($after_exit) { print "fail trace-after-exit\n"; return 1; }
    if (%open || $exit_line ne 'none') {
        print "fail bus-open-at-exit: open at exit: $exit_line\n";
        return 1;
    }
    $sigint =~ s/ /:/g;
    print "ok opened=$opened sigint=", ($sigint eq '' ? 'untraced' : $sigint),
          " eio=$faults{eio} enxio=$faults{enxio} nack=$faults{nack}\n";
    return 0;
}

sub cmd_selftest {
    my $start = "USE_DEV_LIB \r\nDEV I2C Device\r\nDEV I2C Device\r\nID = 0x50 \r\n";
    my $good = $start . "INT 1\r\nLux = 120\r\n\r\nINT 0\r\n${OVERFLOW}Lux = 0\r\n\r\n";
    my $bad = 0;
    my %fig;
    for my $n (0 .. length $good) {
        my $p = substr($good, 0, $n);
        if (defined(my $why = judge_transcript($p, ['50'], 0, \%fig))) {
            print "selftest: prefix of $n bytes refused: $why\n";
            $bad++;
        }
    }
    for my $t ("DEV I2C Device\r\n", "${start}INT 2\r\n", "${start}Lux = 1\r\n",
               "${start}INT 0\r\nLux = -1\r\n", "${start}INT 0\r\nLux = 12\r\nx",
               "${start}INT 0\r\nLux = 65536\r\n", "${start}INT 0\r\n${OVERFLOW}Lux = 5\r\n",
               $start . $start, "${start}INT 0\r\nLux = 0\r\n\r\n\r\n",
               "USE_DEV_LIB \r\nDEV I2C Device\r\nDEV I2C Device\r\nID = 0x51 \r\n") {
        if (!defined judge_transcript($t, ['50'], 0, \%fig)) {
            (my $shown = $t) =~ s/\r/\\r/g;
            $shown =~ s/\n/\\n/g;
            print "selftest: accepted \"$shown\"\n";
            $bad++;
        }
    }
    if (defined judge_transcript($good, ['50'], 1, \%fig)) {
        print "selftest: refused a whole-line prefix in --whole mode\n";
        $bad++;
    }
    if (!defined judge_transcript("${start}INT", ['50'], 1, \%fig)) {
        print "selftest: accepted a cut line in --whole mode\n";
        $bad++;
    }
    for my $c ([$good . $FAREWELL, undef], [$good, 'no-farewell'],
               [$good . $FAREWELL . $FAREWELL, 'farewell-twice'],
               [$good . $FAREWELL . "INT 1\r\n", 'farewell-not-last']) {
        my $why = judge_console($c->[0], ['50'], 0, \%fig);
        my $kind = defined $why ? (split /:/, $why)[0] : undef;
        next if (defined $kind ? $kind : '') eq (defined $c->[1] ? $c->[1] : '');
        print "selftest: console judged ", ($kind // 'ok'), ", expected ", ($c->[1] // 'ok'), "\n";
        $bad++;
    }
    print $bad ? "selftest: $bad failures\n" : "selftest: ok\n";
    return $bad ? 1 : 0;
}

my $cmd = shift @ARGV // '';
exit(cmd_console()) if $cmd eq 'console';
exit(cmd_trace()) if $cmd eq 'trace';
exit(cmd_selftest()) if $cmd eq 'selftest';
exit(cmd_bytes()) if $cmd eq 'bytes';
exit(cmd_running()) if $cmd eq 'running';
die "usage: luxmon-check.pl console|running|trace|bytes|selftest ...\n";
