#!/usr/bin/env python3
"""corlune-convert --online against a loopback stand-in of Baidu's geoconv v1 service (as its
documentation gives it: GET /geoconv/v1/?coords=lng,lat;...&from=&to=&ak=, at most 100
positions, reply {"status":0,"result":[{"x":..,"y":..},...]}). Counts the requests and the time
the stand-in spends answering, and compares the program's wall time with it (pacing off).

    bench/convert/online.py CONVERT [POINTS] [csv|gpx]     (default 100001 points, csv)

A GPX track carries bounds before its points: the requests show each point asked once all the
same, and the peak memory the table of answers that this takes.
"""
import http.server
import json
import os
import resource
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

convert = sys.argv[1]
points = int(sys.argv[2]) if len(sys.argv) > 2 else 100001
kind = sys.argv[3] if len(sys.argv) > 3 else "csv"
stats = {"requests": 0, "seconds": 0.0}


class Geoconv(http.server.BaseHTTPRequestHandler):
    # HTTP/1.1: the connection stays for the next request, as the service's does.
    protocol_version = "HTTP/1.1"
    # The header and the body go out in two writes; Nagle's rule would hold the body back until
    # the client acknowledges the header.
    disable_nagle_algorithm = True

    def parse_request(self):
        # The stand-in's own time: from the request line read to the last byte of the reply.
        # The time between requests on a kept connection is the program's.
        self.started = time.perf_counter()
        return super().parse_request()

    def do_GET(self):
        self.answer()
        stats["seconds"] += time.perf_counter() - self.started

    def answer(self):
        query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
        coords = query["coords"][0].split(";")
        result = []
        for c in coords:
            x, y = c.split(",")
            result.append({"x": float(x) + 0.0065, "y": float(y) + 0.006})
        body = json.dumps({"status": 0 if len(coords) <= 100 else 25, "result": result}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        stats["requests"] += 1

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Geoconv)
threading.Thread(target=server.serve_forever, daemon=True).start()
with tempfile.TemporaryDirectory() as folder:
    os.makedirs(os.path.join(folder, "Corlune"))
    with open(os.path.join(folder, "Corlune", "Corlune.conf"), "w") as f:
        f.write("[General]\nGeoconvHost=127.0.0.1:%d\n" % server.server_port)
    data = os.path.join(folder, "in." + kind)
    with open(data, "w") as f:
        position = lambda i: (116 + (i % 1000) * 0.001, 39 + (i // 1000) * 0.001)
        if kind == "gpx":
            f.write('<?xml version="1.0"?>\n<gpx version="1.1" creator="bench" '
                    'xmlns="http://www.topografix.com/GPX/1/1">\n<metadata><bounds minlat="39" '
                    'minlon="116" maxlat="40" maxlon="117"/></metadata>\n<trk><trkseg>\n')
            for i in range(points):
                f.write('<trkpt lat="%.6f" lon="%.6f"></trkpt>\n' % position(i)[::-1])
            f.write("</trkseg></trk></gpx>\n")
        else:
            f.write("id,lng,lat\n")
            for i in range(points):
                f.write("%d,%.6f,%.6f\n" % ((i,) + position(i)))
    env = dict(os.environ, XDG_CONFIG_HOME=folder, CORLUNE_AK="BenchKey0123456789abcdefABCDEF01")
    start = time.perf_counter()
    done = subprocess.run([convert, "--online", "--qps", "0", "-q", data, "-o",
                           os.path.join(folder, "out." + kind)], env=env)
    wall = time.perf_counter() - start
server.shutdown()
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print("online, %d points of %s: exit %d, %d requests, program %.2f s, stand-in answering %.2f s "
      "(program %.0f%% over it), program's peak memory %.0f MiB"
      % (points, kind, done.returncode, stats["requests"], wall, stats["seconds"],
         100 * (wall / stats["seconds"] - 1), peak))
