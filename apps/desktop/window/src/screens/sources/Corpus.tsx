// The Files panel's Corpus tab and its explanation mark, standing in clearly
// marked until the corpus view lands.
import { Help } from '../../pieces/help';

export const Corpus = () => (
  <p class="muted" data-placeholder="corpus">
    Not built yet: the corpus arrives with its own part of the page.
  </p>
);

export const CorpusHelp = () => <Help label="About the corpus">The corpus arrives with its own part of the page.</Help>;
