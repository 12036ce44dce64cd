// Times the WebAssembly build through its JavaScript API (in node or in a
// browser): the whole input coded with encode(), then decoded with decode(),
// at each bit rate; the fastest of `passes` passes, in seconds.
export function measure(wbmlt, samples, rates, passes) {
  const result = {};
  for (const rate of rates) {
    let encode = Infinity;
    let decode = Infinity;
    let checksum = 0;
    for (let p = 0; p < passes; ++p) {
      let start = performance.now();
      const frames = wbmlt.encode(samples, rate);
      encode = Math.min(encode, (performance.now() - start) / 1000);
      start = performance.now();
      const decoded = wbmlt.decode(frames, rate, {sampleCount: samples.length});
      decode = Math.min(decode, (performance.now() - start) / 1000);
      for (let i = 0; i < decoded.length; i += 97) checksum += decoded[i];
    }
    result[rate] = {encode, decode, checksum};
  }
  return result;
}
