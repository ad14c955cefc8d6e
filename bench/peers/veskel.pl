#!/usr/bin/env perl
# veskel's job as a Perl user would write it: veskel.pl SRC DEST.
#
# Each output line is the input line cut after its first double-quoted field, with the first
# space-delimited token replaced by the first 8 hex digits of the MD5 of the token's UTF-16LE
# bytes. The output starts with a UTF-8 BOM and uses LF; input lines end at LF, CR LF or a lone
# CR; a leading BOM of the input is dropped; the input must be valid UTF-8. DEST must not exist.
#
# Lines are read as bytes; only lines with non-ASCII bytes are checked with a strict UTF-8
# decode; digests are memoised per distinct token; output is written in blocks of about 1 MiB.
use strict;
use warnings;
use Digest::MD5 qw(md5_hex);
use Encode qw(decode encode);
use Fcntl qw(O_WRONLY O_CREAT O_EXCL);

sub fail { print STDERR "veskel.pl: @_\n"; exit 1 }

@ARGV == 2 or fail('usage: veskel.pl SRC DEST');
my ($source, $dest) = @ARGV;

open(my $in, '<:raw', $source) or fail("cannot open $source: $!");
sysopen(my $out, $dest, O_WRONLY | O_CREAT | O_EXCL) or fail("cannot create $dest: $!");
binmode($out);

my %heads;
my $buffer = "\xEF\xBB\xBF";
my $first = 1;

sub anonymize {
    my ($line) = @_;
    my $q1 = index($line, '"');
    my $q2 = $q1 < 0 ? -1 : index($line, '"', $q1 + 1);
    return "\n" if $q2 < 0;
    my $prefix = substr($line, 0, $q2 + 1);
    my $space = index($prefix, ' ');
    return "$prefix\n" if $space < 0;
    my $token = substr($prefix, 0, $space);
    my $head = $heads{$token};
    unless (defined $head) {
        %heads = () if keys(%heads) >= 1_000_000;
        my $wide = $token =~ /[\x80-\xFF]/
            ? encode('UTF-16LE', decode('UTF-8', $token, Encode::FB_CROAK | Encode::LEAVE_SRC))
            : pack('v*', unpack('C*', $token));
        $head = $heads{$token} = substr(md5_hex($wide), 0, 8) . ' ';
    }
    return $head . substr($prefix, $space + 1) . "\n";
}

local $/ = "\n";
while (my $raw = <$in>) {
    if ($first) {
        $first = 0;
        $raw = substr($raw, 3) if substr($raw, 0, 3) eq "\xEF\xBB\xBF";
        next if $raw eq '';
    }
    if ($raw =~ /[\x80-\xFF]/) {
        eval { decode('UTF-8', $raw, Encode::FB_CROAK | Encode::LEAVE_SRC); 1 }
            or fail("input is not valid UTF-8 in line $.");
    }
    chop $raw if substr($raw, -1) eq "\n";
    if (index($raw, "\r") >= 0) {
        # CR LF, and lone CRs inside: each CR ends a line.
        chop $raw if substr($raw, -1) eq "\r";
        # (split gives no field at all for an empty string, which is one empty line here)
        $buffer .= anonymize($_) for $raw eq '' ? ('') : split(/\r/, $raw, -1);
    } else {
        $buffer .= anonymize($raw);
    }
    if (length($buffer) >= 1 << 20) {
        print {$out} $buffer or fail("write failed: $!");
        $buffer = '';
    }
}
print {$out} $buffer or fail("write failed: $!");
close($out) or fail("close failed: $!");
