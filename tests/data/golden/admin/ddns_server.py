import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open('/tmp/ddns_req', 'a') as f:
            f.write('%s %s %s\n' % (self.path, self.headers.get('Host'), self.headers.get('Authorization')))
        body = b'good 192.168.1.1\n'
        self.send_response(200); self.send_header('Content-Length', str(len(body))); self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
http.server.HTTPServer(('0.0.0.0', 80), H).serve_forever()
