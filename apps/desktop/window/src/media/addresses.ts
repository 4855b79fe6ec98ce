// Where a media item is drawn or played from, and what its path says about it.
// Files are drawn where they live; nothing here copies one.
import { bridge } from '../bridge';
import type { MediaItem } from '../types';

/** Camera-raw extensions, lower case: pictures the web engine cannot draw without a preview. */
export const RAW_IMAGE_EXTENSIONS: ReadonlySet<string> = new Set([
  'nef', 'nrw', 'arw', 'sr2', 'srf', 'cr2', 'cr3', 'crw', 'dng', 'raf',
  'orf', 'pef', 'rw2', 'srw', 'erf', 'mrw', '3fr', 'iiq', 'x3f',
]);

const given = (text: unknown): text is string => typeof text === 'string' && text !== '';

/** The address under which the shell serves a local file to the page. */
export const assetUrl = (path: string): string => bridge().assetUrl(path);

/** The address a take or clip plays from: the bytes a host sent, else the file. */
export const mediaSrc = (item: MediaItem): string => (given(item.src) ? item.src : assetUrl(item.path));

/** The address a picture is drawn from: the bytes a host sent, else its preview, else the file. */
export const imageSrc = (item: MediaItem): string =>
  given(item.src) ? item.src : assetUrl(given(item.preview) ? item.preview : item.path);

const segments = (path: string): string[] => path.split(/[\\/]+/).filter((s) => s !== '');
const fileName = (path: string): string => path.split(/[\\/]/).pop() ?? '';

/** Whether the page can draw the picture: a preview, or a file that is not camera-raw. */
export function imageIsDisplayable(item: MediaItem): boolean {
  if (item.kind !== 'IMAGE') return false;
  if (given(item.preview)) return true;
  const name = segments(item.path).pop() ?? '';
  const dot = name.lastIndexOf('.');
  const extension = (dot >= 0 ? name.slice(dot + 1) : name).toLowerCase();
  return extension === '' || !RAW_IMAGE_EXTENSIONS.has(extension);
}

/** The file's extension upper-cased for a label, or none when it has no sensible one. */
export function extensionOf(path: string): string | null {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return null;
  const extension = name.slice(dot + 1);
  return extension.length <= 10 && /^[A-Za-z0-9]+$/.test(extension) ? extension.toUpperCase() : null;
}

/** The path after the folders every path of `among` shares; a lone path gives its file name. */
export function relativePath(path: string, among: string[] = [path]): string {
  const lists = among.map(segments);
  const own = segments(path);
  let shared = 0;
  if (lists.length > 0) {
    const folders = lists.map((l) => l.slice(0, -1));
    const shortest = Math.min(...folders.map((f) => f.length));
    while (shared < shortest && folders.every((f) => f[shared] === folders[0][shared])) shared += 1;
  }
  const rest = own.slice(shared);
  if (rest.length > 0) return rest.join('/');
  return own.length > 0 ? own[own.length - 1] : path;
}
