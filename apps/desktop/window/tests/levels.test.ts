import { describe, expect, it, vi } from 'vitest';
import {
  blockLabel,
  frameShape,
  levelWarning,
  levelsOf,
  matchGain,
  matchedTo,
  nextBlocking,
  overBy,
  type Pair,
} from '../src/screens/stage/levels';
import { rewindMedia } from '../src/screens/stage/routing';

const take = (rms: number | null, peak: number | null = null) => ({ peaks: [], rms_dbfs: rms, peak_dbfs: peak });
const AB: Pair<string> = ['A', 'B'];

describe('level warning', () => {
  it.each([
    // kind, left, right, trim, cannotRaise, headline, detail
    ['AUDIO', take(-20, -1), take(-17), [1, 1], false, 'B is 3.0 dB louder.', 'Matching to B clips A by 2.0 dB.'],
    ['AUDIO', take(-17), take(-20, -6), [1, 1], false, 'A is 3.0 dB louder.', null],
    ['AUDIO', take(-18), take(-20), [1, 1], false, 'A is 2.0 dB louder.', null],
    ['AUDIO', take(-120), take(-14), [1, 1], false, 'B is 106.0 dB louder.', null],
    ['AUDIO', take(-20, -1), take(-17), [1.4125, 1], false, 'B is 3.0 dB louder.', 'Matched to B. A clips by 2.0 dB.'],
    ['AUDIO', take(-20, -1), take(-17), [1, 0.708], false, 'B is 3.0 dB louder.', 'Matched to A.'],
    ['AUDIO', take(-20, -1), take(-17), [0.5, 0.6], false, 'B is 3.0 dB louder.', 'Matched to B. A clips by 2.0 dB.'],
    ['AUDIO', take(-20, -1), take(-17), [1, 1], true, 'B is 3.0 dB louder.', 'A cannot be raised on this system, so levels here can only be matched downward.'],
    ['VIDEO', take(-20, -1), take(-17), [1, 1], false, 'B is 3.0 dB louder.', 'Matching to B clips A by 2.0 dB.'],
  ] as const)('%s %j against %j, trims %j', (kind, left, right, trim, cannotRaise, headline, detail) => {
    const levels = levelsOf(kind, [left, right]);
    expect(levelWarning(levels, [...trim] as Pair<number>, cannotRaise, AB)).toEqual({ headline, detail });
  });

  it.each([
    ['1.4 dB apart', 'AUDIO', take(-20), take(-18.6)],
    ['one level unknown', 'AUDIO', take(-20), take(null)],
    ['no analysis', 'AUDIO', null, take(-10)],
    ['a silent video clip', 'VIDEO', take(-120), take(-14)],
  ] as const)('nothing with %s', (_what, kind, left, right) => {
    expect(levelWarning(levelsOf(kind, [left, right]), [1, 1], false, AB)).toBeNull();
  });

  it('tells the one silent video clip, and only in video', () => {
    expect(levelsOf('VIDEO', [take(-120), take(-14)]).onlyOneSilent).toBe(0);
    expect(levelsOf('VIDEO', [take(-14), take(-60)]).onlyOneSilent).toBe(1);
    expect(levelsOf('VIDEO', [take(-70), take(-80)]).onlyOneSilent).toBeNull();
    expect(levelsOf('AUDIO', [take(-120), take(-14)]).onlyOneSilent).toBeNull();
  });

  it('matches by the level difference and forecasts clipping only for a lift', () => {
    const levels = levelsOf('AUDIO', [take(-20, -1), take(-17, -3)]);
    expect(matchGain(levels, 1)).toBeCloseTo(10 ** (3 / 20), 10);
    expect(matchGain(levels, 0)).toBeCloseTo(10 ** (-3 / 20), 10);
    expect(overBy(levels, 1)).toBeCloseTo(2, 10);
    expect(overBy(levels, 0)).toBe(0);
    expect(matchGain(levelsOf('VIDEO', [take(-120), take(-14)]), 0)).toBeNull();
    expect([matchedTo([1, 1]), matchedTo([1, 0.5]), matchedTo([2, 1]), matchedTo([0.5, 0.5])]).toEqual([null, 0, 1, null]);
  });
});

describe('video frames', () => {
  it.each([
    [[0, 16 / 9], '4 / 3'],
    [[16 / 9, 4 / 3], '4 / 3'],
    [[1, 1], '4 / 3'],
    [[9 / 16, 3 / 4], '3 / 4'],
    [[16 / 9, 9 / 16], '1 / 1'],
  ] as const)('shapes %j give %s', (shapes, frame) => {
    expect(frameShape([...shapes] as Pair<number>)).toBe(frame);
  });

  it('cycles the blocks neither, left, right, both, and names the next step', () => {
    let blocked: Pair<boolean> = [false, false];
    const seen: string[] = [];
    for (let i = 0; i < 4; i += 1) {
      seen.push(`${blocked} ${blockLabel(blocked, AB)}`);
      blocked = nextBlocking(blocked);
    }
    expect(seen).toEqual(['false,false Block A', 'true,false Block B', 'false,true Block both', 'true,true Show both']);
    expect(blocked).toEqual([false, false]);
  });
});

describe('rewindMedia', () => {
  it('parks every clip at 0 and resumes only a running transport', () => {
    const clip = () => ({ pause: vi.fn(), currentTime: 12 }) as unknown as HTMLMediaElement;
    const clips = [clip(), clip()];
    const resume = vi.fn();
    rewindMedia(clips, false, resume);
    expect(clips.map((c) => c.currentTime)).toEqual([0, 0]);
    expect(resume).not.toHaveBeenCalled();
    rewindMedia(clips, true, resume);
    expect(resume).toHaveBeenCalledWith(clips);
    expect(clips[0].pause).toHaveBeenCalledTimes(2);
  });
});
