/*
 * Builds the dashboard as a single HTML document with its styles and script inside, so the browser
 * loads no other file. DashboardPage escapes the title and fills it and the polling interval into
 * a fixed template. In the browser, the script fetches the page's own address with Accept:
 * application/json, appends the figures to per-panel histories of up to 50 points, and redraws the
 * canvases. It sets its timer only after a poll has succeeded or failed, so polls do not overlap
 * and a failed one is retried after the same interval.
 */
#include "platform/http/middleware/monitor_page.hpp"

#include <fmt/format.h>

namespace folionet::platform::http::middleware {
namespace {

// Makes text fit to stand in HTML by replacing the five characters that can have a meaning there.
// It goes over the input once and writes to a separate string, so the ampersands it adds are not
// escaped again: "a<b & c" becomes "a&lt;b &amp; c". Text that is already escaped is escaped a
// second time, so callers must pass the plain title. An empty input gives an empty result.
std::string EscapeHTML(std::string_view s) {
  std::string out;
  // A lower bound, since no character gets shorter; the string grows by itself when there is
  // something to escape.
  out.reserve(s.size());
  // Going byte by byte is enough for UTF-8: the bytes of a multi-byte character are all 0x80 or
  // above, so none of them equals one of the ASCII characters below, and they are copied
  // unchanged.
  for (const char ch : s) {
    switch (ch) {
      // Without this case a title that contains the literal text "&lt;" would show as "<"; with
      // it, the browser shows the text as it was given.
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // Both kinds of quote matter only inside attribute values. The template puts the title
      // between tags, in the title element and the heading, but with these two cases the result
      // also fits a quoted attribute.
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

// {title} and {refresh} are filled in; every other brace is doubled for fmt.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
:root {{
  --bg: #f4f6f9; --panel: #ffffff; --ink: #1c2430; --muted: #6b7685; --grid: #e6e9ee;
  --pid: #2f6fde; --os: #e0833a;
}}
* {{ box-sizing: border-box; }}
body {{
  margin: 0; background: var(--bg); color: var(--ink);
  font: 14px/1.4 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial,
        "Noto Sans", "Liberation Sans", sans-serif;
}}
header {{
  display: flex; align-items: baseline; justify-content: space-between; gap: 1rem;
  padding: 1.25rem 1.5rem 0.5rem; max-width: 1200px; margin: 0 auto;
}}
h1 {{ margin: 0; font-size: 1.4rem; font-weight: 600; }}
#status {{ color: var(--muted); font-size: 0.85rem; }}
#status.down {{ color: #c0392b; }}
main {{
  display: grid; grid-template-columns: repeat(auto-fit, minmax(340px, 1fr)); gap: 1rem;
  padding: 0.5rem 1.5rem 1.5rem; max-width: 1200px; margin: 0 auto;
}}
section {{
  background: var(--panel); border-radius: 10px; padding: 1rem 1.1rem 0.8rem;
  box-shadow: 0 1px 2px rgba(20, 30, 50, 0.06), 0 2px 8px rgba(20, 30, 50, 0.05);
}}
.head {{ display: flex; justify-content: space-between; align-items: baseline; }}
h2 {{
  margin: 0; font-size: 0.8rem; font-weight: 600; letter-spacing: 0.06em;
  text-transform: uppercase; color: var(--muted);
}}
.legend {{ font-size: 0.78rem; color: var(--muted); }}
.legend i {{
  display: inline-block; width: 10px; height: 3px; border-radius: 2px; margin: 0 4px 2px 10px;
  vertical-align: middle;
}}
.value {{ font-size: 1.7rem; font-weight: 600; margin: 0.2rem 0 0; font-variant-numeric: tabular-nums; }}
.sub {{ color: var(--muted); font-size: 0.85rem; min-height: 1.2em; font-variant-numeric: tabular-nums; }}
canvas {{ display: block; width: 100%; height: 170px; margin-top: 0.4rem; }}
</style>
</head>
<body>
<header><h1>{title}</h1><span id="status">connecting&hellip;</span></header>
<main>
  <section id="cpu">
    <div class="head"><h2>CPU use</h2>
      <span class="legend"><i style="background:var(--pid)"></i>process<i style="background:var(--os)"></i>host</span></div>
    <div class="value">&ndash;</div><div class="sub"></div><canvas></canvas>
  </section>
  <section id="ram">
    <div class="head"><h2>Memory use</h2>
      <span class="legend"><i style="background:var(--pid)"></i>process</span></div>
    <div class="value">&ndash;</div><div class="sub"></div><canvas></canvas>
  </section>
  <section id="rtime">
    <div class="head"><h2>Response time</h2>
      <span class="legend"><i style="background:var(--pid)"></i>measured here</span></div>
    <div class="value">&ndash;</div><div class="sub"></div><canvas></canvas>
  </section>
  <section id="conns">
    <div class="head"><h2>Open connections</h2>
      <span class="legend"><i style="background:var(--pid)"></i>process<i style="background:var(--os)"></i>host</span></div>
    <div class="value">&ndash;</div><div class="sub"></div><canvas></canvas>
  </section>
</main>
<script>
(() => {{
  "use strict";
  const REFRESH = {refresh};
  const KEEP = 50;
  const css = getComputedStyle(document.documentElement);
  const colors = [css.getPropertyValue("--pid").trim(), css.getPropertyValue("--os").trim()];
  const grid = css.getPropertyValue("--grid").trim();
  const muted = css.getPropertyValue("--muted").trim();

  const bytes = (n) => {{
    const units = ["B", "KB", "MB", "GB", "TB"];
    let i = 0;
    while (n >= 1024 && i < units.length - 1) {{ n /= 1024; i++; }}
    return (n >= 100 || i === 0 ? n.toFixed(0) : n.toFixed(1)) + " " + units[i];
  }};
  const pct = (v) => v.toFixed(1) + "%";
  const ms = (v) => (v >= 100 ? v.toFixed(0) : v.toFixed(1)) + " ms";
  const count = (v) => String(Math.round(v));

  // Each panel keeps up to KEEP points per series.
  const panels = {{
    cpu: {{ series: [[], []], fmt: pct, floor: 1 }},
    ram: {{ series: [[]], fmt: bytes, floor: 1024 * 1024 }},
    rtime: {{ series: [[]], fmt: ms, floor: 1 }},
    conns: {{ series: [[], []], fmt: count, floor: 4 }},
  }};
  for (const [id, p] of Object.entries(panels)) {{
    const el = document.getElementById(id);
    p.canvas = el.querySelector("canvas");
    p.value = el.querySelector(".value");
    p.sub = el.querySelector(".sub");
  }}

  // A round upper bound for the axis: 1, 2 or 5 times a power of ten (of 1024 for bytes).
  const niceMax = (v, floor, binary) => {{
    v = Math.max(v, floor);
    const base = binary ? Math.pow(1024, Math.floor(Math.log(v) / Math.log(1024))) : 1;
    const x = v / base;
    const mag = Math.pow(10, Math.floor(Math.log10(x)));
    for (const m of [1, 2, 2.5, 5, 10]) if (m * mag >= x) return m * mag * base;
    return 10 * mag * base;
  }};

  function draw(p) {{
    const c = p.canvas;
    const dpr = window.devicePixelRatio || 1;
    const w = c.clientWidth, h = c.clientHeight;
    if (c.width !== Math.round(w * dpr) || c.height !== Math.round(h * dpr)) {{
      c.width = Math.round(w * dpr);
      c.height = Math.round(h * dpr);
    }}
    const g = c.getContext("2d");
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);

    const all = p.series.flat();
    let top = niceMax(all.length ? Math.max(...all) * 1.1 : 0, p.floor, p.fmt === bytes);
    // Counts get whole-number grid lines.
    if (p.fmt === count) top = Math.ceil(top / 4) * 4;
    const left = 64, right = 8, upper = 8, lower = 18;
    const pw = w - left - right, ph = h - upper - lower;
    const x = (i) => left + (pw * i) / (KEEP - 1);
    const y = (v) => upper + ph - (ph * v) / top;

    g.font = "11px system-ui, sans-serif";
    g.textAlign = "right";
    g.textBaseline = "middle";
    g.lineWidth = 1;
    for (let k = 0; k <= 4; k++) {{
      const v = (top * k) / 4, yy = Math.round(y(v)) + 0.5;
      g.strokeStyle = grid;
      g.beginPath(); g.moveTo(left, yy); g.lineTo(w - right, yy); g.stroke();
      g.fillStyle = muted;
      g.fillText(p.fmt(v), left - 6, yy);
    }}
    g.textAlign = "left";
    g.textBaseline = "alphabetic";
    g.fillText(KEEP + " samples", left, h - 3);

    p.series.forEach((s, si) => {{
      if (!s.length) return;
      const off = KEEP - s.length;
      g.beginPath();
      s.forEach((v, i) => (i ? g.lineTo(x(off + i), y(v)) : g.moveTo(x(off + i), y(v))));
      g.strokeStyle = colors[si];
      g.lineWidth = 2;
      g.lineJoin = "round";
      g.stroke();
      if (si === 0) {{
        g.lineTo(x(off + s.length - 1), y(0));
        g.lineTo(x(off), y(0));
        g.closePath();
        const fill = g.createLinearGradient(0, upper, 0, upper + ph);
        fill.addColorStop(0, colors[0] + "40");
        fill.addColorStop(1, colors[0] + "05");
        g.fillStyle = fill;
        g.fill();
      }}
    }});
  }}

  function push(p, values) {{
    values.forEach((v, i) => {{
      const s = p.series[i];
      s.push(Number(v) || 0);
      if (s.length > KEEP) s.shift();
    }});
  }}

  function show(d, took) {{
    push(panels.cpu, [d.pid.cpu, d.os.cpu]);
    panels.cpu.value.textContent = pct(d.pid.cpu);
    panels.cpu.sub.textContent = "host " + pct(d.os.cpu) + " \u00b7 load " + d.os.load_avg.toFixed(2);

    push(panels.ram, [d.pid.ram]);
    panels.ram.value.textContent = bytes(d.pid.ram);
    panels.ram.sub.textContent = "host " + bytes(d.os.ram) + " of " + bytes(d.os.total_ram) + " used";

    push(panels.rtime, [took]);
    panels.rtime.value.textContent = ms(took);
    const rt = panels.rtime.series[0];
    panels.rtime.sub.textContent = "average " + ms(rt.reduce((a, b) => a + b, 0) / rt.length);

    push(panels.conns, [d.pid.conns, d.os.conns]);
    panels.conns.value.textContent = count(d.pid.conns);
    panels.conns.sub.textContent = "host " + count(d.os.conns);
  }}

  const status = document.getElementById("status");
  async function tick() {{
    const started = performance.now();
    try {{
      const r = await fetch(location.href, {{
        headers: {{ Accept: "application/json" }}, cache: "no-store", credentials: "same-origin",
      }});
      if (!r.ok) throw new Error("HTTP " + r.status);
      const d = await r.json();
      show(d, performance.now() - started);
      status.className = "";
      status.textContent = "updated " + new Date().toLocaleTimeString();
    }} catch (e) {{
      status.className = "down";
      status.textContent = "no answer (" + e.message + ")";
    }}
    Object.values(panels).forEach(draw);
    setTimeout(tick, REFRESH);
  }}
  window.addEventListener("resize", () => Object.values(panels).forEach(draw));
  tick();
}})();
</script>
</body>
</html>
)html";

}  // namespace

// The script expects the JSON keys that the monitor writes, such as pid.cpu and os.load_avg. It
// appends two hex digits for transparency to the --pid colour, which must therefore stay in the
// form #rrggbb. Each axis ends at a round value above the largest point plus a tenth: a peak of
// 300 MB gives 330 MB and so a top of 500 MB. Connection counts are then rounded up to a multiple
// of 4, so the four steps are whole: a peak of 21 gives 25, then 28. Short histories are drawn
// against the right edge.
std::string DashboardPage(std::string_view title, std::chrono::milliseconds refresh) {
  // fmt::runtime leaves the parsing of the template to this call, so a single brace added to the
  // styles or script by mistake compiles and then throws here. Braces inside the title do no harm,
  // because fmt does not parse argument values. The interval goes in as a plain number of
  // milliseconds: 5 s gives "const REFRESH = 5000;". Zero or a negative value becomes 2800, the
  // default in MonitorConfig too, since the script would otherwise start the next poll with no
  // pause after the last.
  return fmt::format(fmt::runtime(kPage), fmt::arg("title", EscapeHTML(title)),
                     fmt::arg("refresh", refresh.count() > 0 ? refresh.count() : 2800));
}

}  // namespace folionet::platform::http::middleware
