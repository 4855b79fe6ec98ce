import { render } from 'preact';
import { subscribe } from './state';
import { App } from './App';
import './styles.css';

subscribe();
render(<App />, document.getElementById('app')!);
