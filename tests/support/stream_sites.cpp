#include "support/stream_sites.h"

#include <cstdlib>

namespace quorvel::test {

namespace {

// A moving picture and a tone, few frames and low bit rates so a site takes
// well under a second to make. The "superfast" preset still gives High
// profile (CABAC, 8x8 transforms) as real sites send; "ultrafast" would not.
std::string sources(int height, int seconds) {
    const std::string d = std::to_string(seconds);
    const std::string size = std::to_string(height * 16 / 9) + "x" + std::to_string(height);
    return " -f lavfi -i testsrc2=size=" + size + ":rate=5:duration=" + d + " -f lavfi -i sine=frequency=440:duration=" + d +
           " -c:v libx264 -preset superfast -profile:v high -pix_fmt yuv420p -g 5 -c:a aac -b:a 24k";
}

bool run(const std::string& dir, const std::string& args) {
    const std::string cmd = "mkdir -p '" + dir + "' && cd '" + dir + "' && ffmpeg -y -loglevel error" + args + " </dev/null";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

bool makeDashSite(const std::string& dir, int seconds) {
    return run(dir, sources(1080, seconds) +
                        " -map 0:v -map 0:v -map 0:v -map 1:a -filter:v:0 scale=640:360 -filter:v:1 scale=1280:720"
                        " -b:v:0 40k -b:v:1 80k -b:v:2 120k"
                        " -f dash -seg_duration 1 -adaptation_sets 'id=0,streams=v id=1,streams=a' manifest.mpd");
}

bool makeHlsSite(const std::string& dir, int seconds) {
    return run(dir, sources(720, seconds) +
                        " -map 0:v -map 0:v -map 1:a -filter:v:0 scale=640:360 -b:v:0 40k -b:v:1 80k"
                        " -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_filename 'part_%v_%03d.ts'"
                        " -var_stream_map 'v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud' -master_pl_name master.m3u8"
                        " 'stream_%v.m3u8'");
}

bool makeHlsFragments(const std::string& dir, int fragments) {
    return run(dir, sources(360, fragments) +
                        " -b:v 60k -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_filename 'frag_%03d.ts' stream.m3u8");
}

}  // namespace quorvel::test
